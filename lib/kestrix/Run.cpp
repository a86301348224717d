#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "formatters/Builtin.h"
#include "kestrix/CommandLine.h"
#include "kestrix/Formatter.h"
#include "tarselbase/Format.h"
#include "tarselbase/Text.h"

namespace Kestrix::AutoCli {
namespace {

const char kFallbackFormatter[] = "simple";
constexpr unsigned kPipedColumns = 80;

const Format::Formatter *ChooseFormatter(const CommandSpec &command, const Invocation &invocation) {
  std::string name = invocation.formatter;
  if (name.empty()) name = command.GetDefaultOutputFormatter();
  if (name.empty()) name = kFallbackFormatter;
  if (const Format::Formatter *formatter = Format::FindFormatter(name)) return formatter;
  throw UsageError("unknown formatter '" + Tarsel::Text::Abbreviated(name) +
                   "' (known: " + Tarsel::Join(Format::FormatterNames(), ", ") + ")");
}

// The hints in force, the command's defaults overridden by the user's, each
// checked against what the command returns.
Format::OutputParameters ChooseParameters(CommandSpec &command, const Invocation &invocation) {
  Format::OutputParameters parameters;
  for (const auto &[key, value] : command.GetDefaultOutputParameters()) parameters.Set(key, value);
  for (const auto &[key, value] : invocation.formatParameters) parameters.Set(key, value);
  const std::shared_ptr<MetaObj::MetaObject> shape = command.GetOutputSpec()->GetRootObject();
  try {
    parameters.Validate(shape.get());
  } catch (const std::invalid_argument &error) {
    throw UsageError(error.what());
  }
  return parameters;
}

std::vector<std::string> FieldNames(const MetaObj::MetaStruct &record) {
  std::vector<std::string> names;
  for (const auto &field : record.GetFields()) names.push_back(field.first);
  return names;
}

// -o: the fields chosen, each one of the command's record, shown in that
// order by the text formats too; "help" asks for the list of them, described.
void ChooseOutputFields(CommandSpec &command, PreparedCommandLine &prepared) {
  const std::optional<std::string> &chosen = prepared.invocation.output;
  if (!chosen) return;
  // Commands declare their result shape anew on each call: this one is kept
  // while its record is used.
  const std::shared_ptr<CallSpec::OutputSpec> spec = command.GetOutputSpec();
  const MetaObj::MetaStruct *record = ResultRecord(spec->GetRootObject().get());
  if (!record)
    throw UsageError("option --output: '" + command.GetPathString(' ') + "' gives no records to choose fields of");
  const std::vector<std::string> names = FieldNames(*record);
  if (*chosen == "help") {
    prepared.fieldHelp = FieldsHelp(command, *record);
    return;
  }
  // Written as the fields: hint is, since the text formats take it as one.
  prepared.outputFields = Format::SplitList(*chosen);
  const std::string known = "(fields: " + Tarsel::Join(names, ", ") + "; -o help lists them)";
  if (prepared.outputFields.empty()) throw UsageError("option --output names no field " + known);
  for (const std::string &field : prepared.outputFields)
    if (!record->GetField(field))
      throw UsageError("option --output: " + record->GetName() + " has no field " + Tarsel::Text::Quoted(field) + " " +
                       known);
  prepared.parameters.Set("fields:" + record->GetName(), *chosen);
}

// A record with only the fields chosen, in their order.
std::shared_ptr<MetaObj::MetaStruct> RecordWithFields(const MetaObj::MetaStruct &record,
                                                      const std::vector<std::string> &fields) {
  auto chosen = MetaObj::MetaStruct::New(record.GetName());
  for (const std::string &field : fields)
    if (auto value = record.GetField(field)) chosen->SetField(field, value);
  return chosen;
}

// A result with only the fields chosen: a record, or a list of records and
// its template. Anything else, or no choice, as it is.
std::shared_ptr<MetaObj::MetaObject> WithFields(const std::shared_ptr<MetaObj::MetaObject> &value,
                                                const std::vector<std::string> &fields) {
  if (fields.empty()) return value;
  if (value->GetType() == MetaObj::MetaType::Struct)
    return RecordWithFields(static_cast<const MetaObj::MetaStruct &>(*value), fields);
  if (value->GetType() != MetaObj::MetaType::List) return value;
  const auto &list = static_cast<const MetaObj::MetaList &>(*value);
  if (!list.GetTemplate()) return value;
  auto chosen = MetaObj::MetaList::New(list.GetElementType(), RecordWithFields(*list.GetTemplate(), fields));
  for (const auto &item : list.GetItems()) chosen->Add(WithFields(item, fields));
  return chosen;
}

// Piped output wraps only when this command line asks for it, never because
// a command wraps by default.
unsigned WrapWidth(const OutputTarget &target, const Invocation &invocation) {
  if (target.terminal) return target.columns;
  for (const auto &[key, value] : invocation.formatParameters)
    if (key == "wrap-last" && CallSpec::ParseBoolean(value).value_or(false))
      return target.columns ? target.columns : kPipedColumns;
  return 0;
}

// Why out could not take everything written, or nullopt when it did.
std::optional<std::string> WriteFailure(std::ostream &out) {
  out.flush();
  if (out) return std::nullopt;
  const int error = errno;
  return std::string("write error") + (error ? std::string(": ") + std::strerror(error) : std::string());
}

// The format a refused command line is written in: the machine format it
// names before the fault, else none (plain lines). Commands default to text
// formats, so a command line that names none asks for plain lines.
const Format::MachineFormatter *RequestedErrorFormat(const Invocation &invocation) {
  return dynamic_cast<const Format::MachineFormatter *>(Format::FindFormatter(invocation.formatter));
}

// The errors of one run: one document of a machine format, written when the
// run ends, or plain lines, the framework's own after the program's name.
class ErrorReport {
 public:
  ErrorReport(const Format::MachineFormatter *format, std::string program, std::ostream &err)
      : format_(format), program_(std::move(program)), err_(err) {}

  // Writes the document of the errors collected; plain lines are written as they come.
  void Finish() const {
    if (format_ && !errors_.empty()) format_->RenderErrors(errors_, err_);
  }

  bool IsDocument() const { return format_ != nullptr; }

  void AddOwn(const std::string &message, Tarsel::ErrorKind kind) {
    if (format_)
      errors_.push_back({message, kind});
    else
      err_ << program_ << ": " << Tarsel::Text::EscapeControls(message) << '\n';
  }

  void AddCommands(const std::vector<CallSpec::ErrorMessage> &errors) {
    for (const CallSpec::ErrorMessage &error : errors) {
      if (format_)
        errors_.push_back(error);
      else
        err_ << Tarsel::Text::EscapeControls(error.text) << '\n';
    }
  }

 private:
  const Format::MachineFormatter *format_;
  std::string program_;
  std::ostream &err_;
  std::vector<CallSpec::ErrorMessage> errors_;
};

// The status of a run that wrote its answer to out.
int Answered(std::ostream &out, ErrorReport &report) {
  const std::optional<std::string> failure = WriteFailure(out);
  if (failure) report.AddOwn(*failure, Tarsel::ErrorKind::Error);
  return failure ? kExitCommandFailed : kExitSuccess;
}

int RunPrepared(const PreparedCommandLine &prepared, const std::string &program, std::ostream &out, ErrorReport &report,
                const OutputTarget &target, const std::vector<ProgramOption> &options) {
  errno = 0;
  if (prepared.invocation.help) {
    WriteHelp(*prepared.invocation.node, program, out, options);
    return Answered(out, report);
  }
  if (prepared.invocation.answer) {
    prepared.invocation.answer->answer(out);
    return Answered(out, report);
  }
  if (prepared.fieldHelp) {
    WriteFieldList(*prepared.fieldHelp, 0, out);
    return Answered(out, report);
  }
  auto command = std::static_pointer_cast<Command>(prepared.invocation.node);
  const auto output = CallSpec::Output::New();
  const Format::RenderContext context{prepared.parameters, WrapWidth(target, prepared.invocation)};
  const std::unique_ptr<Format::ItemWriter> items = prepared.formatter->WriteItems(context, out);
  // The text formats show the fields chosen through their hints (headings may
  // name others); the machine formats, which take no hints, get records of
  // those fields alone.
  const bool machine = dynamic_cast<const Format::MachineFormatter *>(prepared.formatter) != nullptr;
  const std::vector<std::string> fields = machine ? prepared.outputFields : std::vector<std::string>();
  if (items)
    output->SetItemWriter([&items, &fields](const MetaObj::MetaObject &item) {
      if (fields.empty() || item.GetType() != MetaObj::MetaType::Struct)
        items->Write(item);
      else
        items->Write(*RecordWithFields(static_cast<const MetaObj::MetaStruct &>(item), fields));
    });
  command->Execute(prepared.invocation.input, output);
  const bool failed = !output->GetErrors().empty();
  const auto &result = output->GetRootObject();
  // A program reading a machine format gets a result or errors, never both.
  if (result && !output->ItemsWritten() && !(failed && report.IsDocument()))
    prepared.formatter->Render(*WithFields(result, fields), context, out);
  const std::optional<std::string> failure = WriteFailure(out);
  if (failure) report.AddOwn(*failure, Tarsel::ErrorKind::Error);
  report.AddCommands(output->GetErrors());
  return failure || failed ? kExitCommandFailed : kExitSuccess;
}

// The options given, in command-line order, then the settings that stand in
// for options not given.
void ApplyProgramOptions(const Invocation &invocation, const std::vector<ProgramOption> &options) {
  for (const auto &[option, value] : invocation.programOptions)
    if (option->apply) option->apply(value, "option " + option->name);
  for (const ProgramOption &option : options) {
    if (!option.apply || option.variable.empty()) continue;
    const bool given = std::any_of(invocation.programOptions.begin(), invocation.programOptions.end(),
                                   [&](const auto &each) { return each.first == &option; });
    const char *setting = std::getenv(option.variable.c_str());
    if (!given && setting && *setting) option.apply(setting, option.variable);
  }
}

}  // namespace

void PrepareCommandLine(const std::shared_ptr<NamespaceNode> &root, const std::vector<std::string> &args,
                        PreparedCommandLine &prepared, const std::vector<ProgramOption> &options) {
  ParseCommandLine(root, args, prepared.invocation, options);
  if (prepared.invocation.help) return;
  ApplyProgramOptions(prepared.invocation, options);
  if (prepared.invocation.answer) return;
  auto &command = static_cast<CommandSpec &>(*prepared.invocation.node);
  prepared.formatter = ChooseFormatter(command, prepared.invocation);
  prepared.parameters = ChooseParameters(command, prepared.invocation);
  ChooseOutputFields(command, prepared);
}

PreparedCommandLine PrepareCommandLine(const std::shared_ptr<NamespaceNode> &root, const std::vector<std::string> &args,
                                       const std::vector<ProgramOption> &options) {
  PreparedCommandLine prepared;
  PrepareCommandLine(root, args, prepared, options);
  return prepared;
}

int RunCommandLine(const std::shared_ptr<NamespaceNode> &root, const std::vector<std::string> &args,
                   const std::string &program, std::ostream &out, std::ostream &err, const OutputTarget &target,
                   const std::vector<ProgramOption> &options) {
  if (args.empty()) {
    WriteHelp(*root, program, err, options);
    return kExitUsage;
  }
  PreparedCommandLine prepared;
  try {
    PrepareCommandLine(root, args, prepared, options);
  } catch (const UsageError &error) {
    ErrorReport report(RequestedErrorFormat(prepared.invocation), program, err);
    report.AddOwn(error.what(), Tarsel::ErrorKind::Invalid);
    report.Finish();
    return kExitUsage;
  } catch (const std::exception &error) {
    // A fault of the command's own declarations (a pattern that does not
    // compile, say), not of the command line.
    ErrorReport report(RequestedErrorFormat(prepared.invocation), program, err);
    report.AddOwn(std::string("internal error: ") + error.what(), Tarsel::ErrorKind::Error);
    report.Finish();
    return kExitCommandFailed;
  }
  ErrorReport report(dynamic_cast<const Format::MachineFormatter *>(prepared.formatter), program, err);
  const int status = RunPrepared(prepared, program, out, report, target, options);
  report.Finish();
  return status;
}

}  // namespace Kestrix::AutoCli
