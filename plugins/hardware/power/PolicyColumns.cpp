/*
 * Builds the "Policy" column set that the power policy commands share. It starts with Id, which
 * identifies the record, then the short name under a field name the caller chooses, then Name.
 * After these come any extra columns the caller passes, in their given order.
 */
#include "PolicyColumns.h"

#include <iterator>
#include <utility>

namespace TarselCli::Hardware {

using Halvo::Hardware::PowerInfo;

PolicyColumns NewPolicyColumns(const char *shortNameField, std::vector<PolicyColumns::Column> more) {
  std::vector<PolicyColumns::Column> columns = {
      PolicyColumns::Int("Id", [](const PowerInfo::Policy &policy) { return policy.id; })
          .Identifies()
          .Means("Number of the policy: 1 performance, 2 balanced, 3 low-power, 4 custom (settings that match no "
                 "other policy, which cannot be set); power policy set --id takes it."),
      PolicyColumns::Text(shortNameField, [](const PowerInfo::Policy &policy) { return policy.shortName; })
          .Means("Short name of the policy, as power policy set --short-name takes it."),
      PolicyColumns::Text("Name", [](const PowerInfo::Policy &policy) { return policy.name; })
          .Means("Name of the policy, as power policy set --name takes it."),
  };
  // The extra columns are moved out of the by-value parameter rather than copied.
  columns.insert(columns.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  return PolicyColumns("Policy", std::move(columns));
}

}  // namespace TarselCli::Hardware
