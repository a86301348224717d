// The command line against the real plug-in's tree: the input is the
// argument words, separated by NULs. Nothing runs: a command's parameters and
// rendering hints are checked as before execution, and asked-for help is
// written to memory.

#include "kestrix/CommandLine.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "PluginLoader.h"
#include "tarselbase/Settings.h"

namespace {

using namespace Kestrix::AutoCli;

std::shared_ptr<NamespaceNode> RegisteredTree() {
  setenv(Tarsel::Settings::kPluginPath, RIVIVODOZ_PLUGIN_FOLDER, 1);
  auto root = Namespace::New();
  Rivivodoz::LoadPlugins(root, std::cerr);
  if (root->GetNamespaceNodes().empty()) {
    std::fprintf(stderr, "no plug-in registered anything from %s\n", RIVIVODOZ_PLUGIN_FOLDER);
    std::abort();
  }
  return root;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

void Check(const std::shared_ptr<NamespaceNode> &root, const std::vector<std::string> &words) {
  const PreparedCommandLine prepared = PrepareCommandLine(root, words);
  if (prepared.invocation.help) {
    std::ostringstream help;
    WriteHelp(*prepared.invocation.node, "rivivodoz", help);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const std::shared_ptr<NamespaceNode> root = RegisteredTree();
  try {
    Check(root, Words(Fuzz::Text(data, size)));
  } catch (const UsageError &) {
    // The refusal the program answers with exit status 2.
  }
  return 0;
}
