#pragma once
// The host's data-processing units (smart network cards).

#include "ostrelctl/SmartNic.h"

namespace Halvo::SmartNic {

class SmartNicInfo {
 public:
  // One unit per card, in address order. Throws HalvoException when the
  // host's PCI functions cannot be read.
  static SmartNicList GetSmartNics();
};

}  // namespace Halvo::SmartNic
