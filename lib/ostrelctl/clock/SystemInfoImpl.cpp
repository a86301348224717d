/*
 * Gives the hardware clock's date and time, and sets it only after checking every field against
 * the calendar and the range the kernel takes. Each call opens the clock through RtcDevice::Open,
 * and the clock is closed when the returned object is destroyed at the end of the statement.
 */
#include "ostrelctl/clock/SystemInfoImpl.h"

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/SystemInfo.h"
#include "ostrelctl/clock/RtcDevice.h"

namespace OstrelCtl::System {
namespace {

using Halvo::System::RtcDateTime;

// 1900 is not a leap year (divisible by 100 but not by 400), while 2000 is.
bool IsLeapYear(std::uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::uint32_t DaysInMonth(std::uint32_t month, std::uint32_t year) {
  static const std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

void CheckRange(const char *field, std::uint32_t value, std::uint32_t lowest, std::uint32_t highest) {
  if (value < lowest || value > highest)
    throw Halvo::Lib::HalvoException(
        Halvo::Misc::StrPrintf("Invalid %s %u (must be %u to %u)", field, value, lowest, highest),
        Tarsel::ErrorKind::Invalid);
}

}  // namespace

// The kernel refuses years before 1970, and an RTC keeps at most four
// decimal digits of the year.
void ValidateRtcDateTime(const RtcDateTime &time) {
  CheckRange("year", time.year, 1970, 9999);
  CheckRange("month", time.month, 1, 12);
  // Month is checked just before this, so kDays[month - 1] is never indexed outside 0 to 11.
  const std::uint32_t days = DaysInMonth(time.month, time.year);
  if (time.day < 1 || time.day > days)
    throw Halvo::Lib::HalvoException(
        Halvo::Misc::StrPrintf("Invalid day %u (month %u of %u has %u days)", time.day, time.month, time.year, days),
        Tarsel::ErrorKind::Invalid);
  CheckRange("hour", time.hour, 0, 23);
  CheckRange("minute", time.minute, 0, 59);
  CheckRange("second", time.second, 0, 59);
}

RtcDateTime SystemInfoImpl::GetRtcDateTime() { return RtcDevice::Open(false)->Read(); }

void SystemInfoImpl::SetRtcDateTime(RtcDateTime dateTime) {
  // Validating before Open means a bad date never opens the device for writing.
  ValidateRtcDateTime(dateTime);
  RtcDevice::Open(true)->Write(dateTime);
}

}  // namespace OstrelCtl::System
