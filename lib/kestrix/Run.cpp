#include "Run.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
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

UsageError UnknownFormatter(const std::string &name) {
  return UsageError("unknown formatter '" + Tarsel::Text::Abbreviated(name) +
                    "' (known: " + Tarsel::Join(Format::FormatterNames(), ", ") + ")");
}

const Format::Formatter *FormatterNamed(const std::string &name) {
  if (const Format::Formatter *formatter = Format::FindFormatter(name)) return formatter;
  throw UnknownFormatter(name);
}

const Format::Formatter *ChooseFormatter(const CommandSpec &command, const Invocation &invocation) {
  // A name given, even an empty one (--formatter=), must be a formatter's.
  if (invocation.formatter) return FormatterNamed(*invocation.formatter);
  const std::string &own = command.GetDefaultOutputFormatter();
  return FormatterNamed(own.empty() ? kFallbackFormatter : own);
}

// The hints in force, the command's defaults overridden by the user's, each
// checked against what the command returns.
Format::OutputParameters ChooseParameters(CommandSpec &command, const Invocation &invocation,
                                          const MetaObj::MetaObject *shape) {
  Format::OutputParameters parameters;
  for (const auto &[key, value] : command.GetDefaultOutputParameters()) parameters.Set(key, value);
  for (const auto &[key, value] : invocation.formatParameters) parameters.Set(key, value);
  try {
    parameters.Validate(shape);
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
  const MetaObj::MetaStruct *record = ResultRecord(prepared.shape.get());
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
  if (const std::optional<std::string> repeated = Format::RepeatedName(prepared.outputFields))
    throw UsageError("option --output names the field " + Tarsel::Text::Quoted(*repeated) + " more than once");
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

// The format a refused command line is written in: the machine format it
// names before the fault, else none (plain lines). Commands default to text
// formats, so a command line that names none asks for plain lines.
const Format::MachineFormatter *RequestedErrorFormat(const Invocation &invocation) {
  return Detail::AsMachineFormat(Format::FindFormatter(invocation.formatter.value_or("")));
}

// The status of a run by what out took of what it wrote: a write error is
// reported and fails the run.
int WriteStatus(std::ostream &out, Detail::ErrorReport &report) {
  const std::optional<std::string> failure = Detail::WriteFailure(out);
  if (failure) report.AddOwn(*failure, Tarsel::ErrorKind::Error);
  return failure ? kExitOutputFailed : kExitSuccess;
}

// The status of a run whose command reported errors.
int FailureStatus(const CallSpec::Output &output) { return output.IsRefused() ? kExitUsage : kExitCommandFailed; }

// The fields -o help lists, as the result a machine format writes; null for
// the text formats, which list them as lines, and when -o help was not given.
std::shared_ptr<MetaObj::MetaObject> FieldListResult(const PreparedCommandLine &prepared) {
  if (!prepared.fieldHelp || !Detail::AsMachineFormat(prepared.formatter)) return nullptr;
  return FieldListDocument(*prepared.fieldHelp);
}

// What help, -o help or an answering option writes, in place of a run; false
// when the command line asks for a run.
bool WriteAnswer(const PreparedCommandLine &prepared, const std::string &program, std::ostream &out,
                 const std::vector<ProgramOption> &options) {
  if (prepared.invocation.help) {
    WriteHelp(*prepared.invocation.node, program, out, options);
  } else if (prepared.invocation.answer) {
    prepared.invocation.answer->answer(out);
  } else if (const auto fields = FieldListResult(prepared)) {
    const Format::OutputParameters none;
    prepared.formatter->Render(*fields, {none, 0}, out);
  } else if (prepared.fieldHelp) {
    WriteFieldList(*prepared.fieldHelp, 0, out);
  } else {
    return false;
  }
  return true;
}

// The machine formats, which take no hints, get records of the fields -o
// chose alone; the text formats show them through their hints (headings may
// name others).
std::vector<std::string> FieldsToKeep(const PreparedCommandLine &prepared) {
  return Detail::AsMachineFormat(prepared.formatter) ? prepared.outputFields : std::vector<std::string>();
}

// A command line whose format writes one document of its runs: this run is
// its only one.
int RunAsDocument(const PreparedCommandLine &prepared, Format::DocumentWriter &document, const std::string &program,
                  std::ostream &out, Detail::ErrorReport &report, const std::vector<ProgramOption> &options) {
  const Detail::Outcome outcome = Detail::RunWhole(prepared, program, options);
  // The only run of its document: its command tells it apart.
  const std::string command = Detail::CommandWords(prepared.invocation);
  const Format::RunName run{command, command};
  if (outcome.result)
    document.AddResult(run, *outcome.result, prepared.shape.get(), prepared.parameters);
  else
    document.AddFailure(run);
  document.Close();
  report.AddCommands(outcome.errors);
  return std::max(outcome.status, WriteStatus(out, report));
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

namespace Detail {

void ErrorReport::Finish() {
  if (!format_ || errors_.empty()) return;
  WriteHeading();
  format_->RenderErrors(errors_, err_);
}

void ErrorReport::WriteHeading() {
  if (heading_.empty()) return;
  err_ << heading_ << '\n';
  heading_.clear();
}

void ErrorReport::AddOwn(const std::string &message, Tarsel::ErrorKind kind) {
  if (format_) {
    errors_.push_back({message, kind});
    return;
  }
  WriteHeading();
  err_ << program_ << ": " << Tarsel::Text::EscapeControls(message) << '\n';
}

void ErrorReport::AddCommands(const std::vector<CallSpec::ErrorMessage> &errors) {
  for (const CallSpec::ErrorMessage &error : errors) {
    if (format_) {
      errors_.push_back(error);
      continue;
    }
    WriteHeading();
    err_ << Tarsel::Text::EscapeControls(error.text) << '\n';
  }
}

void ReportOwnError(const Format::MachineFormatter *format, const std::string &program, std::ostream &err,
                    const std::string &message, Tarsel::ErrorKind kind, const std::string &heading) {
  ErrorReport report(format, program, err, heading);
  report.AddOwn(message, kind);
  report.Finish();
}

const Format::MachineFormatter *AsMachineFormat(const Format::Formatter *formatter) {
  return dynamic_cast<const Format::MachineFormatter *>(formatter);
}

std::optional<std::string> WriteFailure(std::ostream &out) {
  out.flush();
  if (out) return std::nullopt;
  const int error = errno;
  return std::string("write error") + (error ? std::string(": ") + std::strerror(error) : std::string());
}

void FinishPreparing(PreparedCommandLine &prepared, const std::vector<ProgramOption> &options) {
  const Invocation &invocation = prepared.invocation;
  if (invocation.help) return;
  if (invocation.stopOnError && !invocation.batch) throw UsageError("option --stop-on-error needs --batch");
  ApplyProgramOptions(invocation, options);
  if (invocation.batch) {
    if (invocation.answer) throw UsageError("option " + invocation.answer->name + " cannot stand beside --batch");
    if (invocation.formatter && !Format::FindFormatter(*invocation.formatter))
      throw UnknownFormatter(*invocation.formatter);
    return;
  }
  if (invocation.answer) return;
  auto &command = static_cast<CommandSpec &>(*prepared.invocation.node);
  prepared.formatter = ChooseFormatter(command, prepared.invocation);
  prepared.shape = command.GetOutputSpec()->GetRootObject();
  prepared.parameters = ChooseParameters(command, prepared.invocation, prepared.shape.get());
  ChooseOutputFields(command, prepared);
}

int RunPrepared(const PreparedCommandLine &prepared, const std::string &program, std::ostream &out, ErrorReport &report,
                const OutputTarget &target, const std::vector<ProgramOption> &options) {
  errno = 0;
  if (WriteAnswer(prepared, program, out, options)) return WriteStatus(out, report);
  auto command = std::static_pointer_cast<Command>(prepared.invocation.node);
  const auto output = CallSpec::Output::New();
  const Format::RenderContext context{prepared.parameters, WrapWidth(target, prepared.invocation)};
  const std::unique_ptr<Format::ItemWriter> items = prepared.formatter->WriteItems(context, out);
  const std::vector<std::string> fields = FieldsToKeep(prepared);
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
  const int written = WriteStatus(out, report);
  report.AddCommands(output->GetErrors());
  return std::max<int>(failed ? FailureStatus(*output) : kExitSuccess, written);
}

Outcome RunWhole(const PreparedCommandLine &prepared, const std::string &program,
                 const std::vector<ProgramOption> &options) {
  Outcome outcome;
  outcome.result = FieldListResult(prepared);
  if (outcome.result) return outcome;
  std::ostringstream answer;
  if (WriteAnswer(prepared, program, answer, options)) {
    outcome.result = MetaObj::MetaString::New(answer.str());
    return outcome;
  }
  auto command = std::static_pointer_cast<Command>(prepared.invocation.node);
  const auto output = CallSpec::Output::New();
  command->Execute(prepared.invocation.input, output);
  outcome.errors = output->GetErrors();
  if (!outcome.errors.empty())
    outcome.status = FailureStatus(*output);
  else if (const auto &result = output->GetRootObject())
    outcome.result = WithFields(result, FieldsToKeep(prepared));
  return outcome;
}

std::string CommandWords(const Invocation &invocation) {
  if (!invocation.node) return {};
  std::string words = invocation.node->GetPathString(' ');
  const auto command = std::dynamic_pointer_cast<CommandSpec>(invocation.node);
  if (!command || !invocation.input) return words;
  // Commands declare their input anew on each call: this one is kept while read.
  const std::shared_ptr<CallSpec::InputSpec> spec = command->GetInputSpec();
  for (const auto &parameter : spec->GetParameters()) {
    const std::string &name = parameter->GetName();
    if (!invocation.input->HasParameter(name)) continue;
    words += " --" + name;
    if (parameter->GetType() != CallSpec::ParameterType::Flag) words += " " + invocation.input->GetParameter(name);
  }
  return words;
}

}  // namespace Detail

void PrepareCommandLine(const std::shared_ptr<NamespaceNode> &root, const std::vector<std::string> &args,
                        PreparedCommandLine &prepared, const std::vector<ProgramOption> &options) {
  ParseCommandLine(root, args, prepared.invocation, options);
  Detail::FinishPreparing(prepared, options);
}

PreparedCommandLine PrepareCommandLine(const std::shared_ptr<NamespaceNode> &root, const std::vector<std::string> &args,
                                       const std::vector<ProgramOption> &options) {
  PreparedCommandLine prepared;
  PrepareCommandLine(root, args, prepared, options);
  return prepared;
}

int RunCommandLine(const std::shared_ptr<NamespaceNode> &root, const std::vector<std::string> &args,
                   const std::string &program, std::ostream &out, std::ostream &err, const OutputTarget &target,
                   const std::vector<ProgramOption> &options, std::istream *in) {
  if (args.empty()) {
    WriteHelp(*root, program, err, options);
    return kExitUsage;
  }
  PreparedCommandLine prepared;
  try {
    PrepareCommandLine(root, args, prepared, options);
  } catch (const UsageError &error) {
    Detail::ReportOwnError(RequestedErrorFormat(prepared.invocation), program, err, error.what(),
                           Tarsel::ErrorKind::Invalid);
    return kExitUsage;
  } catch (const std::exception &error) {
    // A fault of the command's own declarations (a pattern that does not
    // compile, say), not of the command line.
    Detail::ReportOwnError(RequestedErrorFormat(prepared.invocation), program, err,
                           std::string("internal error: ") + error.what(), Tarsel::ErrorKind::Error);
    return kExitCommandFailed;
  }
  if (prepared.invocation.batch)
    return Detail::RunBatch(root, prepared.invocation, program, out, err, target, options, in ? *in : std::cin);
  Detail::ErrorReport report(Detail::AsMachineFormat(prepared.formatter), program, err);
  const bool answers = prepared.invocation.help || prepared.invocation.answer || prepared.fieldHelp;
  const std::unique_ptr<Format::DocumentWriter> document = answers ? nullptr : prepared.formatter->OpenDocument(out);
  const int status = document ? RunAsDocument(prepared, *document, program, out, report, options)
                              : Detail::RunPrepared(prepared, program, out, report, target, options);
  report.Finish();
  return status;
}

}  // namespace Kestrix::AutoCli
