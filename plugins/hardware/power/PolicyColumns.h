#pragma once
// The "Policy" record that the power policy commands show.

#include <vector>

#include "kestrix/Columns.h"
#include "ostrelctl/PowerInfo.h"

namespace TarselCli::Hardware {

using PolicyColumns = Kestrix::AutoCli::Columns<const Halvo::Hardware::PowerInfo::Policy>;

// Id, short name and name, then more. The list of policies and the current
// policy spell the short name's field differently ("Short name", "Short
// Name"), so the caller names it.
PolicyColumns NewPolicyColumns(const char *shortNameField, std::vector<PolicyColumns::Column> more = {});

}  // namespace TarselCli::Hardware
