#pragma once
// The "Policy" record that the power policy commands show.

#include "kestrix/Columns.h"
#include "ostrelctl/PowerInfo.h"

namespace TarselCli::Hardware {

using PolicyColumns = Kestrix::AutoCli::Columns<const Halvo::Hardware::PowerInfo::Policy>;

// Id, short name and name. The list of policies and the current policy spell
// the short name's field differently ("Short name", "Short Name"), so the
// caller names it.
PolicyColumns NewPolicyColumns(const char *shortNameField);

}  // namespace TarselCli::Hardware
