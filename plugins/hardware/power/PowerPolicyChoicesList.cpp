/*
 * Implements a command that lists every power policy the host reports, as a table, using the
 * shared policy columns with the "Short name" spelling and no extra columns.
 */
#include "PowerPolicyChoicesList.h"

#include "PolicyColumns.h"
#include "ostrelctl/PowerInfo.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using Halvo::Hardware::PowerInfo;

namespace {

const PolicyColumns &Columns() {
  // Built once, on first use, for both the declared shape and the listing.
  static const PolicyColumns columns = NewPolicyColumns("Short name");
  return columns;
}

}  // namespace

PowerPolicyChoicesList::PowerPolicyChoicesList()
    : DeclaredCommand({.description = "List the power policies.",
                       .result = AutoCli::ResultShape::ListOf(Columns()),
                       .formatter = "table",
                       .failurePrefix = "Unable to list power policies: "}) {}

void PowerPolicyChoicesList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                             const std::shared_ptr<CallSpec::Output> &output) {
  // Listed in the order the host returns them.
  const std::vector<PowerInfo::Policy> policies = PowerInfo::GetPowerPolicyList();
  output->SetRootObject(Columns().List(policies));
}

}  // namespace TarselCli::Hardware
