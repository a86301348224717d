#pragma once
// The hardware clock of a Linux host.

#include "ostrelctl/SystemInfo.h"

namespace OstrelCtl::System {

// The clock is /dev/rtc0 under the host root. Every call opens it anew, so the
// object itself touches nothing and cannot fail to construct.
class SystemInfoImpl {
 public:
  // Throws HalvoException when the clock cannot be opened or read.
  Halvo::System::RtcDateTime GetRtcDateTime();
  // Refuses, before touching the clock, a date it cannot hold (the message
  // names the bad field); throws HalvoException when the write fails.
  void SetRtcDateTime(Halvo::System::RtcDateTime dateTime);
};

// Throws HalvoException naming the first field the kernel would refuse.
void ValidateRtcDateTime(const Halvo::System::RtcDateTime &dateTime);

}  // namespace OstrelCtl::System
