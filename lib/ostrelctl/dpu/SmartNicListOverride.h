#pragma once
// A stand-in for the host's list of data-processing units.

#include <functional>

#include "ostrelctl/SmartNic.h"

namespace OstrelCtl::SmartNic {

using SmartNicSource = std::function<Halvo::SmartNic::SmartNicList()>;

// Puts another source of the list in place of the host while the object
// lives, so that tests can feed the command units no host has. The stand-in
// reaches every copy of this library in the process (the plug-in holds one
// of its own) when the process defines rivivodoz_smartnic_stand_in, as the
// test programs do.
class ScopedSmartNicListOverride {
 public:
  explicit ScopedSmartNicListOverride(SmartNicSource source);
  ~ScopedSmartNicListOverride();
  ScopedSmartNicListOverride(const ScopedSmartNicListOverride &) = delete;
  ScopedSmartNicListOverride &operator=(const ScopedSmartNicListOverride &) = delete;

 private:
  SmartNicSource replaced_;
};

}  // namespace OstrelCtl::SmartNic

// The stand-in of a process that shares it with the plug-in it loads;
// undefined (null) in the product, whose copies each keep their own.
extern "C" [[gnu::weak, gnu::visibility("default")]] OstrelCtl::SmartNic::SmartNicSource rivivodoz_smartnic_stand_in;
