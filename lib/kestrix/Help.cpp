#include <algorithm>
#include <string>
#include <vector>

#include "kestrix/CommandLine.h"
#include "kestrix/Formatter.h"
#include "tarselbase/Format.h"

namespace Kestrix::AutoCli {
namespace {

using Entry = std::pair<std::string, std::string>;  // what, description

void WriteEntries(const std::string &heading, const std::vector<Entry> &entries, std::ostream &out) {
  if (entries.empty()) return;
  std::size_t width = 0;
  for (const Entry &entry : entries) width = std::max(width, entry.first.size());
  out << '\n' << heading << ":\n";
  for (const auto &[what, description] : entries) {
    std::string line = "  " + what + std::string(width - what.size() + 2, ' ') + description;
    out << line.substr(0, line.find_last_not_of(' ') + 1) << '\n';
  }
}

std::string Usage(const NamespaceNode &node, const std::string &program) {
  std::string path = node.GetPathString(' ');
  return program + (path.empty() ? "" : " " + path);
}

void WriteCommandHelp(CommandSpec &command, const std::string &program, std::ostream &out) {
  out << "Usage: " << Usage(command, program) << " [options]\n\n" << command.GetDescription() << '\n';
  if (!command.GetHelpNote().empty()) out << '\n' << command.GetHelpNote() << '\n';
  std::vector<Entry> options;
  const std::shared_ptr<CallSpec::InputSpec> spec = command.GetInputSpec();
  for (const auto &parameter : spec->GetParameters()) {
    std::string what = parameter->GetShortName().empty() ? "    " : "-" + parameter->GetShortName() + ", ";
    what += "--" + parameter->GetName();
    if (parameter->GetType() != CallSpec::ParameterType::Flag)
      what += std::string("=<") + CallSpec::ParameterTypeName(parameter->GetType()) + ">";
    options.emplace_back(what, ParameterDescription(*parameter) + (parameter->IsRequired() ? " (required)" : ""));
  }
  WriteEntries("Options", options, out);
  const std::shared_ptr<CallSpec::OutputSpec> result = command.GetOutputSpec();
  if (const MetaObj::MetaStruct *record = ResultRecord(result->GetRootObject().get())) {
    const bool list = result->GetRootObject()->GetType() == MetaObj::MetaType::List;
    out << "\nResult: " << (list ? "" : "a ") << record->GetName() << (list ? " records" : " record")
        << "; -o FIELD,... shows only those fields (-o help lists them).\n";
  }
}

const char *ChildrenHeading(bool namespaces, bool commands) {
  if (namespaces && commands) return "Namespaces and commands";
  return namespaces ? "Namespaces" : "Commands";
}

void WriteNamespaceHelp(const NamespaceNode &node, const std::string &program, std::ostream &out,
                        const std::vector<ProgramOption> &options) {
  const bool root = node.GetPath().empty();
  out << "Usage: " << Usage(node, program) << (root ? " [global options]" : "")
      << " {namespace}... {command} [options]\n";
  if (!node.GetDescription().empty()) out << '\n' << node.GetDescription() << '\n';
  // One list in registration order, as the tree and its messages have it.
  std::vector<Entry> children;
  bool namespaces = false, commands = false;
  for (const auto &[name, child] : node.GetNamespaceNodes()) {
    (child->GetType() == NodeType::Command ? commands : namespaces) = true;
    children.emplace_back(name, child->GetDescription());
  }
  WriteEntries(ChildrenHeading(namespaces, commands), children, out);
  if (!root) return;
  std::vector<Entry> globals;
  for (const GlobalOptionHelp &option : GlobalOptionsHelp(options))
    globals.emplace_back(option.names + (option.value.empty() ? "" : "=" + option.value), option.description);
  WriteEntries("Global options", globals, out);
}

}  // namespace

std::string ParameterDescription(const CallSpec::ParameterSpec &parameter) {
  std::string text = parameter.GetDescription();
  if (const auto &constraint = parameter.GetConstraint())
    for (std::size_t at; (at = text.find("%REGEX%")) != std::string::npos;)
      text.replace(at, 7, constraint->GetStringRegex());
  return text;
}

std::vector<GlobalOptionHelp> GlobalOptionsHelp(const std::vector<ProgramOption> &options) {
  const std::string formatters = Tarsel::Join(Format::FormatterNames(), ", ");
  std::vector<GlobalOptionHelp> help = {
      {"--formatter", "<name>", "Render the result with this formatter: " + formatters + "."},
      {"--format-param", "<key>=<value>",
       "Override one rendering hint (fields:, header:, printf:, units:, show-header, wrap-last)."},
      {"-o, --output", "<field>,...",
       "Show only these fields of the command's records, in this order, in every format (-o help lists them)."},
      {"-h, --help", "", "Show help for the namespace or command given before it."}};
  for (const ProgramOption &option : options)
    help.push_back({option.name, option.valueName.empty() ? "" : "<" + option.valueName + ">", option.description});
  return help;
}

void WriteHelp(const NamespaceNode &node, const std::string &program, std::ostream &out,
               const std::vector<ProgramOption> &options) {
  if (node.GetType() == NodeType::Command)
    WriteCommandHelp(const_cast<CommandSpec &>(static_cast<const CommandSpec &>(node)), program, out);
  else
    WriteNamespaceHelp(node, program, out, options);
}

}  // namespace Kestrix::AutoCli
