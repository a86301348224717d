/*
 * Splits a kernel command line into parameters the way the kernel does, and keeps the ones the
 * caller names.
 */
#include "ostrelctl/util/KernelCommandLine.h"

#include <algorithm>

namespace OstrelCtl::Util {

namespace {

// One parameter of the command line as the kernel splits it: up to a blank
// outside double quotes, which it drops.
std::string_view NextParameter(std::string_view &rest, std::string &word) {
  // Leading blanks are dropped; std::min turns the npos of an all-blank rest into its size, which
  // leaves rest empty.
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t\n"), rest.size()));
  word.clear();
  bool quoted = false;
  std::size_t used = 0;
  for (; used < rest.size(); ++used) {
    const char c = rest[used];
    if (!quoted && (c == ' ' || c == '\t' || c == '\n')) break;
    if (c == '"')
      quoted = !quoted;
    else
      word.push_back(c);
  }
  // The raw text, quotes included, is what the caller compares with "--", so only an unquoted --
  // ends the kernel's part. word holds the text without quotes, so foo="a b" gives foo=a b.
  const std::string_view raw = rest.substr(0, used);
  rest.remove_prefix(used);
  return raw;
}

bool Names(std::string_view name, const std::string &word) {
  return name.ends_with('=') ? word.starts_with(name) : word == name;
}

}  // namespace

std::vector<std::string> KernelParameters(std::string_view commandLine, std::span<const std::string_view> names) {
  std::vector<std::string> parameters;
  std::string word;
  while (!commandLine.empty()) {
    if (NextParameter(commandLine, word) == "--") break;
    if (std::any_of(names.begin(), names.end(), [&](std::string_view name) { return Names(name, word); }))
      parameters.push_back(word);
  }
  return parameters;
}

}  // namespace OstrelCtl::Util
