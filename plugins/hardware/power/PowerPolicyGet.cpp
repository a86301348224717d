/*
 * Implements a command that shows the current power policy as one record. It uses the shared
 * policy columns with the "Short Name" spelling, plus a hidden Stored Short Name column. That
 * column reads the policy the host restores at boot, independently of the current policy.
 */
#include "PowerPolicyGet.h"

#include "PolicyColumns.h"
#include "ostrelctl/PowerInfo.h"
#include "ostrelctl/util/SettingRecord.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using Halvo::Hardware::PowerInfo;

namespace {

const PolicyColumns &Columns() {
  static const PolicyColumns columns = NewPolicyColumns(
      "Short Name",
      {PolicyColumns::Text("Stored Short Name",
                           [](const PowerInfo::Policy &) {
                             // The lambda ignores its row and reads the stored policy itself each
                             // time a record is built, passing StoredOrUnknown the getter and the
                             // field's name.
                             const std::optional<PowerInfo::Policy> stored =
                                 OstrelCtl::Util::StoredOrUnknown(PowerInfo::GetStoredPowerPolicy, "Stored Short Name");
                             // An empty string when no stored policy is available.
                             return stored ? stored->shortName : "";
                           })
           .Hidden()
           .Means("Short name of the policy the host puts back at boot (/etc/rivivodoz/power-policy), empty when "
                  "none was set or the record cannot be read (a warning then names it); differs from Short Name when "
                  "something else changed the settings.")});
  return columns;
}

}  // namespace

PowerPolicyGet::PowerPolicyGet()
    : DeclaredCommand({.description = "Display the current power policy.",
                       .result = AutoCli::ResultShape::RecordOf(Columns()),
                       .failurePrefix = "Unable to get current power policy: "}) {}

void PowerPolicyGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                     const std::shared_ptr<CallSpec::Output> &output) {
  // The stored policy is not read here; it is read by the hidden column during Record.
  const PowerInfo::Policy policy = PowerInfo::GetCurrentPowerPolicy();
  output->SetRootObject(Columns().Record(policy));
}

}  // namespace TarselCli::Hardware
