#include "PolicyColumns.h"

namespace TarselCli::Hardware {

using Halvo::Hardware::PowerInfo;

PolicyColumns NewPolicyColumns(const char *shortNameField) {
  return PolicyColumns(
      "Policy",
      {
          PolicyColumns::Int("Id", [](const PowerInfo::Policy &policy) { return policy.id; }),
          PolicyColumns::Text(shortNameField, [](const PowerInfo::Policy &policy) { return policy.shortName; }),
          PolicyColumns::Text("Name", [](const PowerInfo::Policy &policy) { return policy.name; }),
      });
}

}  // namespace TarselCli::Hardware
