// rivivodoz-docgen MODE OUT: loads the plug-ins as the program does and
// writes one document made from their command tree to the file OUT.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "Documentation.h"
#include "PluginLoader.h"
#include "ProgramOptions.h"
#include "kestrix/CommandLine.h"
#include "rivivodoz/Version.h"

namespace {

using Rivivodoz::Docgen::Documented;

struct Mode {
  const char *name;
  void (*write)(const Documented &documented, std::ostream &out);
};

// One entry per kind of document.
const Mode kModes[] = {
    {"man", Rivivodoz::Docgen::WriteManPage},
    {"bash", Rivivodoz::Docgen::WriteBashCompletion},
    {"zsh", Rivivodoz::Docgen::WriteZshCompletion},
};

const Mode *FindMode(const std::string &name) {
  for (const Mode &mode : kModes)
    if (name == mode.name) return &mode;
  return nullptr;
}

// Written beside out and renamed over it, so that a failed run leaves no
// half document for the build to take as made.
bool WriteDocument(const Mode &mode, const Documented &documented, const std::string &out) {
  const std::string part = out + ".part";
  std::ofstream file(part, std::ios::binary | std::ios::trunc);
  mode.write(documented, file);
  file.close();
  if (file && std::rename(part.c_str(), out.c_str()) == 0) return true;
  std::perror(("rivivodoz-docgen: cannot write " + out).c_str());
  std::remove(part.c_str());
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  const Mode *mode = argc == 3 ? FindMode(argv[1]) : nullptr;
  if (!mode) {
    std::cerr << "Usage: rivivodoz-docgen MODE OUT\nModes:";
    for (const Mode &each : kModes) std::cerr << ' ' << each.name;
    std::cerr << '\n';
    return 2;
  }
  Documented documented{Kestrix::AutoCli::Namespace::New(), {}, RIVIVODOZ_VERSION};
  const auto plugins = Rivivodoz::LoadPlugins(documented.root, std::cerr);
  if (plugins.empty()) return 1;
  documented.globalOptions = Kestrix::AutoCli::GlobalOptionsHelp(Rivivodoz::ProgramOptions(plugins));
  return WriteDocument(*mode, documented, argv[2]) ? 0 : 1;
}
