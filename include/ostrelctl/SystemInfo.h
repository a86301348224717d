#pragma once
// The host's system information: its hardware real-time clock.

#include <cstdint>

namespace Halvo::System {

// A date and time of the hardware clock, in UTC.
struct RtcDateTime {
  std::uint32_t day;
  std::uint32_t month;
  std::uint32_t year;
  std::uint32_t hour;
  std::uint32_t minute;
  std::uint32_t second;
};

}  // namespace Halvo::System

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
