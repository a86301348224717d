#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kestrix/AutoCli.h"

namespace Rivivodoz {

struct LoadedPlugin {
  std::string name;     // the file's name without "lib" and ".so": "hardware"
  std::string version;  // empty when the plug-in does not report one
};

// Loads every plug-in (*.so, in name order) of each plug-in folder and lets it
// register under root; returns those that registered, in load order. A
// plug-in that cannot be loaded or registered gives one line on err naming it
// and the cause; the others still load. When none registers, err is told so,
// with the folders searched.
std::vector<LoadedPlugin> LoadPlugins(const std::shared_ptr<Kestrix::AutoCli::NamespaceNode> &root, std::ostream &err);

}  // namespace Rivivodoz
