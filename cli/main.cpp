// rivivodoz: loads the plug-ins, then runs one command line against the tree
// they built.

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "PluginLoader.h"
#include "kestrix/CallSpec.h"
#include "kestrix/CommandLine.h"

namespace {

// Columns for wrapping: COLUMNS when set, else the terminal's; 0 when
// standard output is not a terminal, so piped output never wraps.
unsigned TerminalWidth() {
  if (const char *columns = std::getenv("COLUMNS")) {
    if (auto value = Kestrix::CallSpec::ParseInteger(columns); value && *value > 0 && *value < 100000)
      return static_cast<unsigned>(*value);
  }
  winsize size{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) return size.ws_col;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::ios::sync_with_stdio(false);
  auto root = Kestrix::AutoCli::Namespace::New();
  Rivivodoz::LoadPlugins(root, std::cerr);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return Kestrix::AutoCli::RunCommandLine(root, args, "rivivodoz", std::cout, std::cerr, TerminalWidth());
}
