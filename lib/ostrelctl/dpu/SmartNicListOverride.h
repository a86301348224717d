#pragma once
// A stand-in for the host's list of data-processing units.

#include <functional>

#include "ostrelctl/SmartNic.h"

namespace OstrelCtl::SmartNic {

// Puts another source of the list in place of the host while the object
// lives, so that tests can feed the command units no host has.
class ScopedSmartNicListOverride {
 public:
  explicit ScopedSmartNicListOverride(std::function<Halvo::SmartNic::SmartNicList()> source);
  ~ScopedSmartNicListOverride();
  ScopedSmartNicListOverride(const ScopedSmartNicListOverride &) = delete;
  ScopedSmartNicListOverride &operator=(const ScopedSmartNicListOverride &) = delete;

 private:
  std::function<Halvo::SmartNic::SmartNicList()> replaced_;
};

}  // namespace OstrelCtl::SmartNic
