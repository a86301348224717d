#pragma once
// The hardware clock device: the kernel's RTC ioctls on a character device or,
// on fixture hosts where the device is a regular file, that file holding
// "year month day hour minute second" in decimal.

#include <memory>

#include "ostrelctl/HostRoot.h"
#include "ostrelctl/SystemInfo.h"

namespace OstrelCtl::System {

class RtcDevice {
 public:
  // Opens /dev/rtc0 under the host root; throws HalvoException.
  static std::unique_ptr<RtcDevice> Open(bool forWriting);
  virtual ~RtcDevice() = default;
  virtual Halvo::System::RtcDateTime Read() = 0;
  virtual void Write(const Halvo::System::RtcDateTime &dateTime) = 0;
};

}  // namespace OstrelCtl::System
