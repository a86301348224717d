#include "ClockSet.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kestrix/CommandLine.h"
#include "ostrelctl/SystemInfo.h"
#include "ostrelctl/clock/SystemInfoImpl.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

// Each value is stored in an unsigned 32-bit field of the clock record.
CallSpec::Parameter DateParameter(const char *name, const char *shortName, const char *description) {
  return {.name = name,
          .type = CallSpec::ParameterType::Integer,
          .shortName = shortName,
          .description = description,
          .range = {{0, UINT32_MAX}}};
}

// In the order of the help text and of the "present" test.
const std::vector<CallSpec::Parameter> &DateParameters() {
  static const std::vector<CallSpec::Parameter> parameters = {
      DateParameter("year", "y", "Year"), DateParameter("month", "M", "Month"), DateParameter("day", "d", "Day"),
      DateParameter("hour", "H", "Hour"), DateParameter("min", "m", "Minute"),  DateParameter("sec", "s", "Second"),
  };
  return parameters;
}

}  // namespace

ClockSet::ClockSet()
    : DeclaredCommand(
          {.description = "Set the hardware clock time. Any missing parameters will default to the current time.",
           .parameters = DateParameters(),
           .result = AutoCli::ResultShape::YesNo(),
           .failurePrefix = "Unable to set hardware clock time: "}) {}

void ClockSet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                               const std::shared_ptr<CallSpec::Output> &output) {
  OstrelCtl::System::SystemInfoImpl systemInfo;
  // The clock is read first, whatever was given, so a clock that cannot be
  // read is reported before any complaint about the parameters.
  const Halvo::System::RtcDateTime current = systemInfo.GetRtcDateTime();
  const bool anyGiven = std::any_of(DateParameters().begin(), DateParameters().end(),
                                    [&](const CallSpec::Parameter &each) { return input->HasParameter(each.name); });
  if (!anyGiven) throw AutoCli::UsageError("You must specify one of year, month, day, hour, minute or second");
  // Every value fits its field (the parameters' declared range); the host
  // library judges whether the date is one the clock can hold.
  auto givenOr = [&](const char *name, std::uint32_t currentValue) {
    return input->HasParameter(name) ? static_cast<std::uint32_t>(input->GetParameterInt(name)) : currentValue;
  };
  Halvo::System::RtcDateTime wanted{};
  wanted.year = givenOr("year", current.year);
  wanted.month = givenOr("month", current.month);
  wanted.day = givenOr("day", current.day);
  wanted.hour = givenOr("hour", current.hour);
  wanted.minute = givenOr("min", current.minute);
  wanted.second = givenOr("sec", current.second);
  systemInfo.SetRtcDateTime(wanted);
  output->SetRootObject(MetaObj::MetaBool::New(true));
}

}  // namespace TarselCli::Hardware
