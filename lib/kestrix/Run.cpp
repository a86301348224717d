#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "kestrix/CommandLine.h"
#include "kestrix/Formatter.h"
#include "kestrix/Text.h"
#include "tarselbase/Format.h"

namespace Kestrix::AutoCli {
namespace {

const char kFallbackFormatter[] = "simple";
constexpr unsigned kPipedColumns = 80;

const Format::Formatter *ChooseFormatter(const CommandSpec &command, const Invocation &invocation) {
  std::string name = invocation.formatter;
  if (name.empty()) name = command.GetDefaultOutputFormatter();
  if (name.empty()) name = kFallbackFormatter;
  if (const Format::Formatter *formatter = Format::FindFormatter(name)) return formatter;
  throw UsageError("unknown formatter '" + Text::Abbreviated(name) +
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

// Piped output wraps only when this command line asks for it, never because
// a command wraps by default.
unsigned WrapWidth(const OutputTarget &target, const Invocation &invocation) {
  if (target.terminal) return target.columns;
  for (const auto &[key, value] : invocation.formatParameters)
    if (key == "wrap-last" && CallSpec::ParseBoolean(value).value_or(false))
      return target.columns ? target.columns : kPipedColumns;
  return 0;
}

// False, with a message on err, when out could not take everything written.
bool Flushed(std::ostream &out, std::ostream &err, const std::string &program) {
  out.flush();
  if (out) return true;
  const int error = errno;
  err << program << ": write error" << (error ? std::string(": ") + std::strerror(error) : std::string()) << '\n';
  return false;
}

}  // namespace

PreparedCommandLine PrepareCommandLine(const std::shared_ptr<NamespaceNode> &root, const std::vector<std::string> &args,
                                       const std::vector<ProgramOption> &options) {
  PreparedCommandLine prepared{ParseCommandLine(root, args, options), nullptr, {}};
  if (prepared.invocation.help) return prepared;
  for (const auto &[option, value] : prepared.invocation.programOptions)
    if (option->apply) option->apply(value);
  if (prepared.invocation.answer) return prepared;
  auto &command = static_cast<CommandSpec &>(*prepared.invocation.node);
  prepared.formatter = ChooseFormatter(command, prepared.invocation);
  prepared.parameters = ChooseParameters(command, prepared.invocation);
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
    prepared = PrepareCommandLine(root, args, options);
  } catch (const UsageError &error) {
    err << program << ": " << error.what() << '\n';
    return kExitUsage;
  } catch (const std::exception &error) {
    // A fault of the command's own declarations (a pattern that does not
    // compile, say), not of the command line.
    err << program << ": internal error: " << error.what() << '\n';
    return kExitCommandFailed;
  }

  errno = 0;
  if (prepared.invocation.help) {
    WriteHelp(*prepared.invocation.node, program, out, options);
    return Flushed(out, err, program) ? kExitSuccess : kExitCommandFailed;
  }
  if (prepared.invocation.answer) {
    prepared.invocation.answer->answer(out);
    return Flushed(out, err, program) ? kExitSuccess : kExitCommandFailed;
  }
  auto command = std::static_pointer_cast<Command>(prepared.invocation.node);
  const auto output = CallSpec::Output::New();
  const Format::RenderContext context{prepared.parameters, WrapWidth(target, prepared.invocation)};
  const std::unique_ptr<Format::ItemWriter> items = prepared.formatter->WriteItems(context, out);
  if (items) output->SetItemWriter([&items](const MetaObj::MetaObject &item) { items->Write(item); });
  command->Execute(prepared.invocation.input, output);
  const auto &result = output->GetRootObject();
  if (result && !output->ItemsWritten()) prepared.formatter->Render(*result, context, out);
  const bool written = Flushed(out, err, program);
  for (const std::string &message : output->GetErrorMessages()) err << Text::EscapeControls(message) << '\n';
  return written && output->GetErrorMessages().empty() ? kExitSuccess : kExitCommandFailed;
}

}  // namespace Kestrix::AutoCli
