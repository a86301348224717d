// rivivodoz: loads the plug-ins, then runs one command line against the tree
// they built.

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "PluginLoader.h"
#include "ProgramOptions.h"
#include "kestrix/CallSpec.h"
#include "kestrix/CommandLine.h"
#include "tarselbase/Log.h"
#include "tarselbase/Settings.h"
#include "tarselbase/Text.h"

namespace {

// Where standard output goes: a terminal or not, and its columns (COLUMNS
// when set, else the terminal's). Output that is not a terminal wraps only
// when the command line asks for it.
Kestrix::AutoCli::OutputTarget StandardOutput() {
  Kestrix::AutoCli::OutputTarget target;
  target.terminal = isatty(STDOUT_FILENO) != 0;
  if (const char *columns = std::getenv(Tarsel::Settings::kColumns)) {
    if (auto value = Kestrix::CallSpec::ParseInteger(columns); value && *value > 0 && *value < 100000) {
      target.columns = static_cast<unsigned>(*value);
      return target;
    }
  }
  winsize size{};
  if (target.terminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) target.columns = size.ws_col;
  return target;
}

}  // namespace

int main(int argc, char **argv) {
  // Warnings of the plug-ins and libraries, marked as the program's messages are.
  Tarsel::SetLogSink(
      [](const std::string &line) { std::cerr << "rivivodoz: " << Tarsel::Text::EscapeControls(line) << '\n'; });
  auto root = Kestrix::AutoCli::Namespace::New();
  const std::vector<Rivivodoz::LoadedPlugin> plugins = Rivivodoz::LoadPlugins(root, std::cerr);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return Kestrix::AutoCli::RunCommandLine(root, args, "rivivodoz", std::cout, std::cerr, StandardOutput(),
                                          Rivivodoz::ProgramOptions(plugins));
}
