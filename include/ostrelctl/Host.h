#pragma once
// The host the process runs on, and the way to its hardware information.

#include <memory>

#include "ostrelctl/HardwareInfo.h"

namespace Halvo {

class Host {
 public:
  // Reads nothing yet: each operation reads what it needs.
  static std::unique_ptr<Hardware::HardwareInfo> GetHardwareInfo();
};

class HostFactory {
 public:
  // The host this process runs on (under the host root); one for the process.
  static Host &GetHost();
};

}  // namespace Halvo
