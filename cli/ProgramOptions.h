#pragma once
// The program's own global options, beside the framework's.

#include <vector>

#include "PluginLoader.h"
#include "kestrix/CommandLine.h"

namespace Rivivodoz {

// --sysroot DIR: the host root for this run, as RIVIVODOZ_SYSROOT (the option
// wins over the variable); a DIR that is missing or no folder is refused.
// --version: the program's version, then each loaded plug-in's.
std::vector<Kestrix::AutoCli::ProgramOption> ProgramOptions(const std::vector<LoadedPlugin> &plugins);

}  // namespace Rivivodoz
