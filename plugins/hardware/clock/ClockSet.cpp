#include "ClockSet.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "clock/SystemInfoImpl.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/SystemInfo.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

struct DateParameter {
  const char *name;
  const char *shortName;
  const char *description;
};

// In the order of the help text and of the "present" test.
const DateParameter kDateParameters[] = {
    {"year", "y", "Year"}, {"month", "M", "Month"}, {"day", "d", "Day"},
    {"hour", "H", "Hour"}, {"min", "m", "Minute"},  {"sec", "s", "Second"},
};

}  // namespace

std::shared_ptr<ClockSet> ClockSet::New() { return std::shared_ptr<ClockSet>(new ClockSet()); }

ClockSet::ClockSet() {
  SetDescription("Set the hardware clock time. Any missing parameters will default to the current time.");
}

std::shared_ptr<CallSpec::InputSpec> ClockSet::GetInputSpecInternal() {
  auto spec = CallSpec::InputSpec::New();
  for (const DateParameter &each : kDateParameters) {
    auto parameter = CallSpec::ParameterSpec::New(each.name, CallSpec::ParameterType::Integer);
    parameter->SetRequired(false);
    parameter->SetShortName(each.shortName);
    parameter->SetDescription(each.description);
    // Each value is stored in an unsigned 32-bit field of the clock record.
    parameter->SetIntegerRange(0, UINT32_MAX);
    spec->AddParameter(parameter);
  }
  return spec;
}

std::shared_ptr<CallSpec::OutputSpec> ClockSet::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(MetaObj::MetaBool::New());
  return spec;
}

void ClockSet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                               const std::shared_ptr<CallSpec::Output> &output) {
  OstrelCtl::System::SystemInfoImpl systemInfo;
  try {
    // The clock is read first, whatever was given, so a clock that cannot be
    // read is reported before any complaint about the parameters.
    const Halvo::System::RtcDateTime current = systemInfo.GetRtcDateTime();
    const bool anyGiven = std::any_of(std::begin(kDateParameters), std::end(kDateParameters),
                                      [&](const DateParameter &each) { return input->HasParameter(each.name); });
    if (!anyGiven) {
      output->AddErrorMessage("You must specify one of year, month, day, hour, minute or second",
                              Tarsel::ErrorKind::Invalid);
      return;
    }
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
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to set hardware clock time: ", error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
