/*
 * Shows the hardware clock's time as one text value. The RTC date-time is read through the host's
 * system info and printed as year-month-dayThour:minute:secondZ. Each field is zero-padded to its
 * width, so month 3 prints as 03 and year 987 as 0987.
 */
#include "ClockGet.h"

#include "ostrelctl/Misc.h"
#include "ostrelctl/SystemInfo.h"
#include "ostrelctl/clock/SystemInfoImpl.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

ClockGet::ClockGet()
    : DeclaredCommand({.description = "Display the current hardware clock time.",
                       .result = AutoCli::ResultShape::Text(),
                       .failurePrefix = "Unable to get current hardware clock time: "}) {}

void ClockGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                               const std::shared_ptr<CallSpec::Output> &output) {
  OstrelCtl::System::SystemInfoImpl systemInfo;
  const Halvo::System::RtcDateTime now = systemInfo.GetRtcDateTime();
  output->SetRootObject(MetaObj::MetaString::New(Halvo::Misc::StrPrintf(
      "%.4u-%.2u-%.2uT%.2u:%.2u:%.2uZ", now.year, now.month, now.day, now.hour, now.minute, now.second)));
}

}  // namespace TarselCli::Hardware
