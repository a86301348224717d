/*
 * Helpers that the document generators share: a walk of the command tree, a command's parameters,
 * the words that a simple alternation pattern lists, and the split of a global option's names. The
 * walk recurses through GetNamespaceNodes. ListedValues and OptionNames are plain scans of strings
 * that allocate new strings and keep no state between calls.
 */
#include "Documentation.h"

#include <algorithm>

namespace Rivivodoz::Docgen {
namespace {

using Kestrix::AutoCli::NamespaceNode;
using Kestrix::AutoCli::NodeType;

// True only for a non-empty run of ASCII letters, digits, '_' and '-'. The lambda takes unsigned
// char, so bytes above 127 fall outside every range.
bool IsPlainWord(const std::string &text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Each node is visited before its children are recursed into, so a parent always precedes its
// descendants. The recursion is as deep as the tree.
void Visit(const NamespaceNode &node, const std::function<void(const NamespaceNode &)> &visit) {
  visit(node);
  for (const auto &[name, child] : node.GetNamespaceNodes()) Visit(*child, visit);
}

}  // namespace

void ForEachNode(const NodePtr &root, const std::function<void(const NamespaceNode &)> &visit) { Visit(*root, visit); }

std::vector<std::shared_ptr<Kestrix::CallSpec::ParameterSpec>> ParametersOf(const NamespaceNode &node) {
  // A namespace has no input spec, so it yields an empty list before any cast is made.
  if (node.GetType() != NodeType::Command) return {};
  // Commands build their specifications afresh on each request.
  auto &command = const_cast<Kestrix::AutoCli::CommandSpec &>(static_cast<const Kestrix::AutoCli::CommandSpec &>(node));
  return command.GetInputSpec()->GetParameters();
}

// Example: "^(on|off)$" loses the ^, the $ and the parentheses to leave "on|off", which is split
// at each bar into on and off. An empty body gives one empty value, which IsPlainWord rejects, so
// the result is nullopt; "a||b" is rejected the same way.
std::optional<std::vector<std::string>> ListedValues(const std::string &pattern) {
  std::string body = pattern;
  if (body.starts_with('^')) body.erase(0, 1);
  if (body.ends_with('$')) body.pop_back();
  if (body.starts_with('(') && body.ends_with(')')) body = body.substr(1, body.size() - 2);
  std::vector<std::string> values;
  std::size_t start = 0;
  for (std::size_t bar; (bar = body.find('|', start)) != std::string::npos; start = bar + 1)
    values.push_back(body.substr(start, bar - start));
  values.push_back(body.substr(start));
  if (!std::all_of(values.begin(), values.end(), IsPlainWord)) return std::nullopt;
  return values;
}

// Splits only on the exact two-character separator ", ". For example, "-h, --help" gives "-h" then
// "--help", and a names string without that separator stays a single name.
std::vector<std::string> OptionNames(const Kestrix::AutoCli::GlobalOptionHelp &option) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t comma; (comma = option.names.find(", ", start)) != std::string::npos; start = comma + 2)
    names.push_back(option.names.substr(start, comma - start));
  names.push_back(option.names.substr(start));
  return names;
}

}  // namespace Rivivodoz::Docgen
