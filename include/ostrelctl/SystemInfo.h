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
