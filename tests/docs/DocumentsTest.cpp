// The manual page and completion scripts that the build made, checked
// against the command tree the plug-in registers.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Documentation.h"
#include "kestrix/Formatter.h"
#include "support/Plugin.h"
#include "support/Process.h"

namespace {

using Kestrix::AutoCli::NamespaceNode;
using Kestrix::AutoCli::NodeType;
using TestSupport::NodePtr;
using TestSupport::RunCommand;

void Walk(const NodePtr &node, const std::function<void(const NodePtr &)> &visit) {
  visit(node);
  for (const auto &[name, child] : node->GetNamespaceNodes()) Walk(child, visit);
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> ParameterNames(const NodePtr &command) {
  std::vector<std::string> names;
  const auto spec = std::static_pointer_cast<Kestrix::AutoCli::CommandSpec>(command)->GetInputSpec();
  for (const auto &parameter : spec->GetParameters()) names.push_back("--" + parameter->GetName());
  return names;
}

TEST(ManPage, FormatsWithoutWarnings) {
  const auto result = RunCommand({"groff", "-ww", "-z", "-man", RIVIVODOZ_MAN_PAGE});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

// Each command has a heading of its own, followed by each of its parameters.
TEST(ManPage, DescribesEveryCommandAndItsParameters) {
  const auto page = RunCommand({"man", "-l", RIVIVODOZ_MAN_PAGE}, {"MANWIDTH=200"});
  ASSERT_EQ(page.status, 0) << page.err;
  const std::vector<std::string> lines = Lines(page.out);
  // A namespace's or command's heading, or a section's ("EXIT STATUS").
  auto isHeading = [](const std::string &line) {
    return !line.empty() && (line[0] != ' ' || (line.starts_with("   ") && line[3] != ' '));
  };
  int commands = 0;
  Walk(TestSupport::RegisteredTree(), [&](const NodePtr &node) {
    if (node->GetType() != NodeType::Command) return;
    ++commands;
    const std::string path = node->GetPathString(' ');
    const auto heading = std::find(lines.begin(), lines.end(), "   " + path);
    ASSERT_NE(heading, lines.end()) << path;
    std::string section;
    for (auto line = heading + 1; line != lines.end() && !isHeading(*line); ++line) section += *line + "\n";
    for (const std::string &name : ParameterNames(node))
      EXPECT_NE(section.find(name), std::string::npos) << path << " " << name;
  });
  EXPECT_GT(commands, 0);
}

// The reference tables of docs/usage.md are those the program's own tables
// make; on a change, paste what the failure shows over the table there.
TEST(UsageGuide, HoldsTheSettingsAndExitStatusTables) {
  std::ifstream file(std::filesystem::path(RIVIVODOZ_SOURCE_DIR) / "docs/usage.md");
  const std::string guide{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(guide.empty());
  for (const std::string &table : {Rivivodoz::Docgen::SettingsTable(), Rivivodoz::Docgen::ExitStatusTable()})
    EXPECT_NE(guide.find("\n" + table + "\n"), std::string::npos) << "docs/usage.md lacks this table:\n" << table;
}

std::string ReadSource(const char *path) {
  std::ifstream file(std::filesystem::path(RIVIVODOZ_SOURCE_DIR) / path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Words of the manual page's text that no dictionary holds: joined words with
// a capital inside ("SmartNic", "timestampTC") and runs of three or more
// capitals ("PCPU", "QUELM"). Section headings and the patterns that values
// must match ("[0-9a-fA-F]+") are left out.
std::set<std::string> CoinedWords(const std::string &page) {
  const std::regex coined(R"(\b([A-Za-z]*[a-z][A-Z][A-Za-z]*|[A-Z]{3,})\b)");
  const std::regex bracketExpression(R"(\[[^\]]*\])");
  std::set<std::string> words;
  for (const std::string &line : Lines(page)) {
    if (line.empty() || line[0] != ' ') continue;
    const std::string text = std::regex_replace(line, bracketExpression, " ");
    for (std::sregex_iterator match(text.begin(), text.end(), coined), end; match != end; ++match)
      words.insert(match->str());
  }
  return words;
}

bool HoldsWord(const std::string &text, const std::string &word) {
  return std::regex_search(text, std::regex("\\b" + word + "\\b"));
}

// Each coined word that the help shows a user is explained where a reader
// looks: in the glossary, an area's page or the usage guide.
TEST(Glossary, ExplainsEveryCoinedWordOfTheHelp) {
  const auto page = RunCommand({"man", "-l", RIVIVODOZ_MAN_PAGE}, {"MANWIDTH=200"});
  ASSERT_EQ(page.status, 0) << page.err;
  const std::string architecture = ReadSource("docs/architecture.md");
  const std::size_t glossary = architecture.find("\n## Glossary\n");
  ASSERT_NE(glossary, std::string::npos);
  std::string explained = architecture.substr(glossary, architecture.find("\n## ", glossary + 1) - glossary);
  explained += ReadSource("docs/usage.md");
  for (const auto &entry :
       std::filesystem::directory_iterator(std::filesystem::path(RIVIVODOZ_SOURCE_DIR) / "docs/commands"))
    explained += ReadSource(("docs/commands/" + entry.path().filename().string()).c_str());
  const std::set<std::string> words = CoinedWords(page.out);
  EXPECT_FALSE(words.empty());
  for (const std::string &word : words)
    EXPECT_TRUE(HoldsWord(explained, word)) << word << " is in the help but neither in the glossary nor on a page";
}

// Completions that bash offers for the words of a command line, the last
// one being completed.
std::vector<std::string> BashCompletes(std::vector<std::string> words) {
  const char *const kDriver =
      "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _rivivodoz; "
      "printf '%s\\n' \"${COMPREPLY[@]}\"";
  std::vector<std::string> argv = {"bash", "-c", kDriver, "bash", RIVIVODOZ_BASH_COMPLETION};
  argv.insert(argv.end(), words.begin(), words.end());
  const auto result = RunCommand(argv);
  EXPECT_EQ(result.err, "");
  std::vector<std::string> offered;
  for (const std::string &line : Lines(result.out))
    if (!line.empty()) offered.push_back(line);
  std::sort(offered.begin(), offered.end());
  return offered;
}

std::vector<std::string> Words(const std::string &path) {
  std::vector<std::string> words = {"rivivodoz"};
  std::istringstream in(path);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

TEST(BashCompletion, CompletesAWordTypedInPart) {
  EXPECT_EQ(BashCompletes({"rivivodoz", "hardware", "cp"}), std::vector<std::string>{"cpu"});
  EXPECT_EQ(BashCompletes({"rivivodoz", "--formatter", "json", "hardware", "clock", "s"}),
            std::vector<std::string>{"set"});
}

TEST(BashCompletion, OffersEachNamespacesChildrenAndEachCommandsParameters) {
  Walk(TestSupport::RegisteredTree(), [](const NodePtr &node) {
    std::vector<std::string> words = Words(node->GetPathString(' '));
    SCOPED_TRACE(node->GetPathString(' '));
    if (node->GetType() == NodeType::Command) {
      words.push_back("--");
      const std::vector<std::string> offered = BashCompletes(words);
      for (const std::string &name : ParameterNames(node))
        EXPECT_TRUE(std::binary_search(offered.begin(), offered.end(), name)) << name;
      EXPECT_TRUE(std::binary_search(offered.begin(), offered.end(), "--formatter"));
      return;
    }
    words.push_back("");
    std::vector<std::string> children = node->GetNamespaceNodeNames();
    std::sort(children.begin(), children.end());
    EXPECT_EQ(BashCompletes(words), children);
  });
}

TEST(BashCompletion, OffersTheValuesAnOptionTakes) {
  std::vector<std::string> formatters = Kestrix::Format::FormatterNames();
  std::sort(formatters.begin(), formatters.end());
  const std::vector<std::string> booleans = {"false", "true"};
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> offered;
  };
  const Case cases[] = {
      {{"rivivodoz", "--formatter", ""}, formatters},
      {{"rivivodoz", "hardware", "cpu", "list", "--formatter", "="}, formatters},  // bash splits --formatter=
      {{"rivivodoz", "--formatter", "=", "j"}, {"json"}},
      {{"rivivodoz", "hardware", "pci", "pcipassthru", "set", "--enable", ""}, booleans},
      {{"rivivodoz", "hardware", "pci", "pcipassthru", "set", "-e", "t"}, {"true"}},
      // An option's value is passed over, not taken for a word of the path.
      {{"rivivodoz", "--sysroot", "hardware", "c"}, {}},
      {{"rivivodoz", "hardware", "pci", "pcipassthru", "set", "--device-id", "x", "--e"}, {"--enable"}},
  };
  for (const Case &each : cases) {
    SCOPED_TRACE(each.words.back());
    EXPECT_EQ(BashCompletes(each.words), each.offered);
  }
}

TEST(ZshCompletion, IsValidZsh) {
  const auto zsh = RunCommand({"sh", "-c", "command -v zsh"});
  if (zsh.status != 0) GTEST_SKIP() << "zsh is not installed";
  const auto result = RunCommand({"zsh", "-n", RIVIVODOZ_ZSH_COMPLETION});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

}  // namespace
