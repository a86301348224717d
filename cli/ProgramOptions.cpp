/*
 * Declares the program's --sysroot and --version options. --sysroot checks its folder and puts it
 * in the host-root variable, and --version prints the program's version and then each loaded
 * plug-in's.
 */
#include "ProgramOptions.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "rivivodoz/Version.h"
#include "tarselbase/Settings.h"
#include "tarselbase/Text.h"

namespace Rivivodoz {
namespace {

using Kestrix::AutoCli::ProgramOption;
using Kestrix::AutoCli::UsageError;

void UseSysroot(const std::string &folder, const std::string &source) {
  const std::string shown = source + ": '" + Tarsel::Text::EscapeControls(folder) + "'";
  struct stat status {};
  // stat follows symbolic links, so a link to a folder is accepted.
  if (stat(folder.c_str(), &status) != 0) throw UsageError(shown + ": " + std::strerror(errno));
  if (!S_ISDIR(status.st_mode)) throw UsageError(shown + " is not a folder");
  // Overwriting is what lets the option win over a variable already set in the environment.
  setenv(Tarsel::Settings::kHostRoot, folder.c_str(), 1);
}

void WriteVersion(const std::vector<LoadedPlugin> &plugins, std::ostream &out) {
  out << "rivivodoz " << RIVIVODOZ_VERSION << '\n';
  for (const LoadedPlugin &plugin : plugins)
    out << "plug-in " << plugin.name << ' ' << (plugin.version.empty() ? "(version unknown)" : plugin.version) << '\n';
}

}  // namespace

std::vector<ProgramOption> ProgramOptions(const std::vector<LoadedPlugin> &plugins) {
  // The --version lambda holds its own copy of plugins, so it stays valid after this function
  // returns.
  return {
      {"--sysroot", "dir", "Read and change the host beneath this folder, as RIVIVODOZ_SYSROOT does (the option wins).",
       UseSysroot, nullptr, Tarsel::Settings::kHostRoot},
      {"--version", "", "Show the version of the program and of each plug-in loaded.", nullptr,
       [plugins](std::ostream &out) { WriteVersion(plugins, out); }},
  };
}

}  // namespace Rivivodoz
