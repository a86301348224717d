#pragma once
// What the documentation is made from: the command tree the plug-ins built,
// and the global options the program takes.

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kestrix/AutoCli.h"
#include "kestrix/CommandLine.h"

namespace Rivivodoz::Docgen {

using NodePtr = std::shared_ptr<Kestrix::AutoCli::NamespaceNode>;

struct Documented {
  NodePtr root;
  std::vector<Kestrix::AutoCli::GlobalOptionHelp> globalOptions;
  std::string version;
};

// Every node below root (root itself first), each before its children, the
// children in registration order.
void ForEachNode(const NodePtr &root, const std::function<void(const Kestrix::AutoCli::NamespaceNode &)> &visit);

// The parameters of a command; none for a namespace.
std::vector<std::shared_ptr<Kestrix::CallSpec::ParameterSpec>> ParametersOf(
    const Kestrix::AutoCli::NamespaceNode &node);

// The values a pattern lists when it is a plain alternation of words, such
// as "^(on|off|auto)$" or "on|off"; nullopt for any other pattern.
std::optional<std::vector<std::string>> ListedValues(const std::string &pattern);

// The names of a global option: "-h, --help" gives "-h" and "--help".
std::vector<std::string> OptionNames(const Kestrix::AutoCli::GlobalOptionHelp &option);

// The reference tables of docs/usage.md, in Markdown, made from the tables the
// program reads its settings and chooses its exit statuses by.
std::string SettingsTable();
std::string ExitStatusTable();
// A Markdown text of those tables as plain text: `code` spans unmarked.
std::string Unmarked(const std::string &markdown);

void WriteManPage(const Documented &documented, std::ostream &out);
void WriteBashCompletion(const Documented &documented, std::ostream &out);
void WriteZshCompletion(const Documented &documented, std::ostream &out);

}  // namespace Rivivodoz::Docgen
