// The reference tables of docs/usage.md.

#include <string>

#include "Documentation.h"
#include "kestrix/CommandLine.h"
#include "tarselbase/Settings.h"

namespace Rivivodoz::Docgen {

// One Markdown row per setting, in the order of kSettings. Only the name is wrapped in backticks;
// the effect and default are copied as written.
std::string SettingsTable() {
  std::string table = "| variable | effect | default |\n|---|---|---|\n";
  for (const Tarsel::Settings::Setting &setting : Tarsel::Settings::kSettings)
    table += std::string("| `") + setting.name + "` | " + setting.effect + " | " + setting.byDefault + " |\n";
  return table;
}

std::string ExitStatusTable() {
  std::string table = "| status | meaning |\n|---|---|\n";
  for (const Kestrix::AutoCli::ExitStatusMeaning &exit : Kestrix::AutoCli::kExitStatusMeanings)
    table += "| " + std::to_string(exit.status) + " | " + exit.meaning + " |\n";
  return table;
}

// Drops every backtick and nothing else, so "`x` on" gives "x on"; any other Markdown is left in
// place.
std::string Unmarked(const std::string &markdown) {
  std::string text;
  for (const char c : markdown)
    if (c != '`') text += c;
  return text;
}

}  // namespace Rivivodoz::Docgen
