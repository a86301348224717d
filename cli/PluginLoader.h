#pragma once

#include <memory>
#include <ostream>

#include "kestrix/AutoCli.h"

namespace Rivivodoz {

// Loads every plug-in (*.so, in name order) of each plug-in folder and lets it
// register under root. A plug-in that cannot be loaded or registered gives one
// line on err naming it and the cause; the others still load.
void LoadPlugins(const std::shared_ptr<Kestrix::AutoCli::NamespaceNode> &root, std::ostream &err);

}  // namespace Rivivodoz
