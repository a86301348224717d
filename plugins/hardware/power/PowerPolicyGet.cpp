#include "PowerPolicyGet.h"

#include "PolicyColumns.h"
#include "ostrelctl/PowerInfo.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using Halvo::Hardware::PowerInfo;

namespace {

const PolicyColumns &Columns() {
  static const PolicyColumns columns = NewPolicyColumns("Short Name");
  return columns;
}

}  // namespace

PowerPolicyGet::PowerPolicyGet()
    : DeclaredCommand({.description = "Display the current power policy.",
                       .result = AutoCli::ResultShape::RecordOf(Columns()),
                       .failurePrefix = "Unable to get current power policy: "}) {}

void PowerPolicyGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                     const std::shared_ptr<CallSpec::Output> &output) {
  const PowerInfo::Policy policy = PowerInfo::GetCurrentPowerPolicy();
  output->SetRootObject(Columns().Record(policy));
}

}  // namespace TarselCli::Hardware
