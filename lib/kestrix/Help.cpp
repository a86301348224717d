/*
 * Writes help for the command tree. For a namespace it writes the usage line and the children; at
 * the root it also writes the global options. For a command it writes the usage line, the options,
 * the kind of result and the fields of each record that result holds. Field help comes from
 * walking the result template recursively and merging field descriptions with "units:" hints from
 * the command's default output parameters. The -o help option uses the same field help through
 * FieldsHelp, WriteFieldList and FieldListDocument. WriteHelp is the entry point and picks command
 * or namespace help by the node's type.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kestrix/CommandLine.h"
#include "kestrix/Formatter.h"
#include "tarselbase/Format.h"

namespace Kestrix::AutoCli {
namespace {

using Entry = std::pair<std::string, std::string>;  // what, description

// Descriptions start in one column, two spaces past the longest name, and trailing spaces are
// trimmed so an empty description leaves none; with names "-a" and "--all" the width is 5, so "-a"
// gets 5 spaces before its description.
void WriteEntries(const std::string &heading, const std::vector<Entry> &entries, std::ostream &out) {
  // An empty list writes nothing, not even its heading.
  if (entries.empty()) return;
  std::size_t width = 0;
  for (const Entry &entry : entries) width = std::max(width, entry.first.size());
  out << '\n' << heading << ":\n";
  for (const auto &[what, description] : entries) {
    std::string line = "  " + what + std::string(width - what.size() + 2, ' ') + description;
    out << line.substr(0, line.find_last_not_of(' ') + 1) << '\n';
  }
}

constexpr std::size_t kHelpWidth = 80;
// Descriptions of fields start at most this far in; a longer name has its
// description on the lines below it.
constexpr std::size_t kWidestFieldColumn = 32;

// The words of text as lines of at most width characters (a longer word on a
// line of its own).
std::vector<std::string> Wrapped(const std::string &text, std::size_t width) {
  std::vector<std::string> lines;
  std::istringstream words(text);
  std::string line;
  for (std::string word; words >> word;) {
    // A line is broken only when it already holds a word, so a word wider than width stands alone
    // rather than being split; at width 10, "aa bbbbbbbbbbbb cc" gives "aa", "bbbbbbbbbbbb" and
    // "cc".
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The units the command's hints give its fields, by "Record.Field".
std::map<std::string, std::string> UnitsOf(const CommandSpec &command) {
  static const char kUnits[] = "units:";
  std::map<std::string, std::string> units;
  for (const auto &[key, value] : command.GetDefaultOutputParameters())
    if (key.rfind(kUnits, 0) == 0) units.emplace(key.substr(std::strlen(kUnits)), value);
  return units;
}

std::vector<FieldHelp> FieldsOf(const MetaObj::MetaStruct &record, const std::map<std::string, std::string> &units) {
  std::vector<FieldHelp> fields;
  for (const auto &[name, value] : record.GetFields()) {
    std::string description = record.GetFieldDescription(name);
    // The unit is added as a sentence: description "Free space" and unit "MiB" give "Free space In
    // MiB.", and an empty description gives "In MiB.".
    if (const auto unit = units.find(record.GetName() + "." + name); unit != units.end())
      description += (description.empty() ? "In " : " In ") + unit->second + ".";
    fields.push_back({name, description, MetaObj::MetaTypeName(value->GetType())});
  }
  return fields;
}

// The records a field of this shape holds: a record, or a list's items.
const MetaObj::MetaStruct *HeldRecord(const MetaObj::MetaObject &value) {
  if (value.GetType() == MetaObj::MetaType::Struct) return static_cast<const MetaObj::MetaStruct *>(&value);
  if (value.GetType() == MetaObj::MetaType::List)
    return static_cast<const MetaObj::MetaList &>(value).GetTemplate().get();
  // Any other value holds no record, and neither does a string list, whose template is null.
  return nullptr;
}

// Collects help for each distinct record reachable from a result record, depth first, into a
// vector held by reference, so that vector must outlive the walk.
class RecordWalk {
 public:
  RecordWalk(const CommandSpec &command, std::vector<RecordFieldsHelp> &found)
      : units_(UnitsOf(command)), found_(found) {}

  void Visit(const MetaObj::MetaStruct &record, const std::string &within) {
    // Records are marked seen by name, so two records sharing a name are listed once, and a record
    // that holds itself ends the recursion.
    if (!seen_.insert(record.GetName()).second) return;
    const bool described = std::any_of(record.GetFields().begin(), record.GetFields().end(), [&](const auto &field) {
      return !record.GetFieldDescription(field.first).empty();
    });
    // A record with no described field is left out of the help but still walked, so its nested
    // records can appear; within is the name of the field that held it.
    if (described) found_.push_back({record.GetName(), within, FieldsOf(record, units_)});
    for (const auto &[name, value] : record.GetFields())
      if (const MetaObj::MetaStruct *held = HeldRecord(*value)) Visit(*held, name);
  }

 private:
  std::map<std::string, std::string> units_;
  std::vector<RecordFieldsHelp> &found_;
  std::set<std::string> seen_;  // a record is listed once, however often it appears
};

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
    // Options without a short name are indented four spaces so their long names line up under "-x,
    // --name".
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
  for (const RecordFieldsHelp &record : ResultFieldsHelp(command)) {
    out << '\n' << record.Heading() << ":\n";
    WriteFieldList(record.fields, 2, out);
  }
}

const char *ChildrenHeading(bool namespaces, bool commands) {
  if (namespaces && commands) return "Namespaces and commands";
  return namespaces ? "Namespaces" : "Commands";
}

void WriteNamespaceHelp(const NamespaceNode &node, const std::string &program, std::ostream &out,
                        const std::vector<ProgramOption> &options) {
  // Only the root has an empty path, and only the root lists global options.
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

std::string RecordFieldsHelp::Heading() const {
  // A record "Disk" reached through the field "disks" gives "Disk fields (items of disks)"; the
  // result record, whose within is empty, gives "Disk fields".
  return record + " fields" + (within.empty() ? "" : " (items of " + within + ")");
}

std::vector<FieldHelp> FieldsHelp(const CommandSpec &command, const MetaObj::MetaStruct &record) {
  return FieldsOf(record, UnitsOf(command));
}

std::vector<RecordFieldsHelp> ResultFieldsHelp(CommandSpec &command) {
  std::vector<RecordFieldsHelp> records;
  // Commands declare their result shape anew on each call: this one is kept
  // while its records are read.
  const std::shared_ptr<CallSpec::OutputSpec> result = command.GetOutputSpec();
  if (const MetaObj::MetaStruct *record = ResultRecord(result->GetRootObject().get()))
    RecordWalk(command, records).Visit(*record, "");
  return records;
}

// Names that would push the description column past kWidestFieldColumn do not count toward the
// width. With indent 2, a 2-letter name and a 40-letter name, the width is 2, the column is 6 and
// descriptions wrap at 74 characters; the long name gets its description on the lines below.
void WriteFieldList(const std::vector<FieldHelp> &fields, std::size_t indent, std::ostream &out) {
  std::size_t width = 0;
  for (const FieldHelp &field : fields)
    if (indent + field.name.size() + 2 <= kWidestFieldColumn) width = std::max(width, field.name.size());
  const std::size_t column = indent + width + 2;
  const std::size_t room = kHelpWidth > column ? kHelpWidth - column : 1;
  for (const FieldHelp &field : fields) {
    std::string line = std::string(indent, ' ') + field.name;
    for (const std::string &part : Wrapped(field.description, room)) {
      // The name reaches the column, so it is written alone and its first description line starts
      // at the column on a fresh line. Later lines find line empty and are only indented.
      if (line.size() + 2 > column) {  // no room beside the name
        out << line << '\n';
        line.clear();
      }
      out << line << std::string(column - line.size(), ' ') << part << '\n';
      line.clear();
    }
    // A field with an empty description has no wrapped lines, so only its name is written, here.
    if (!line.empty()) out << line << '\n';  // nothing to say of it
  }
}

// Builds the -o help list as data for machine formats: one "Field" record per field, with the
// name, type and description as strings.
std::shared_ptr<MetaObj::MetaList> FieldListDocument(const std::vector<FieldHelp> &fields) {
  const auto record = [](const FieldHelp &field) {
    auto record = MetaObj::MetaStruct::New("Field");
    record->SetField("name", field.name);
    record->SetField("type", field.type);
    record->SetField("description", field.description);
    return record;
  };
  // The template is built from an empty FieldHelp, so the list names its three string fields even
  // when no field is given.
  auto list = MetaObj::MetaList::New(MetaObj::MetaType::Struct, record({}));
  for (const FieldHelp &field : fields) list->Add(record(field));
  return list;
}

std::string ParameterDescription(const CallSpec::ParameterSpec &parameter) {
  std::string text = parameter.GetDescription();
  if (const auto &constraint = parameter.GetConstraint())
    for (std::size_t at; (at = text.find("%REGEX%")) != std::string::npos;)
      text.replace(at, 7, constraint->GetStringRegex());
  return text;
}

// The built-in options come first and the program's own options follow in their given order; an
// option with no value name gets an empty value and so shows no "=<...>".
std::vector<GlobalOptionHelp> GlobalOptionsHelp(const std::vector<ProgramOption> &options) {
  const std::string formatters = Tarsel::Join(Format::FormatterNames(), ", ");
  std::vector<GlobalOptionHelp> help = {
      {"--formatter", "<name>", "Render the result with this formatter: " + formatters + "."},
      {"--format-param", "<key>=<value>",
       "Override one rendering hint (fields:, header:, labels:, printf:, units:, show-header, wrap-last)."},
      {"-o, --output", "<field>,...",
       "Show only these fields of the command's records, in this order, in every format (-o help lists them)."},
      {"--batch", "<file>",
       "Run the command lines of this file (- for standard input), one a line, in one process; see BATCHES in "
       "rivivodoz(1)."},
      {"--stop-on-error", "", "End a batch at its first line that fails."},
      {"-h, --help", "", "Show help for the namespace or command given before it."}};
  for (const ProgramOption &option : options)
    help.push_back({option.name, option.valueName.empty() ? "" : "<" + option.valueName + ">", option.description});
  return help;
}

void WriteHelp(const NamespaceNode &node, const std::string &program, std::ostream &out,
               const std::vector<ProgramOption> &options) {
  // The const_cast is there because WriteCommandHelp calls the non-const GetInputSpec and
  // GetOutputSpec; a node of type Command is taken to be a CommandSpec.
  if (node.GetType() == NodeType::Command)
    WriteCommandHelp(const_cast<CommandSpec &>(static_cast<const CommandSpec &>(node)), program, out);
  else
    WriteNamespaceHelp(node, program, out, options);
}

}  // namespace Kestrix::AutoCli
