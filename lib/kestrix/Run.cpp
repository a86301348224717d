#include <stdexcept>

#include "kestrix/CommandLine.h"
#include "kestrix/Formatter.h"

namespace Kestrix::AutoCli {
namespace {

const char kFallbackFormatter[] = "simple";

}  // namespace

Rendering ChooseRendering(const CommandSpec &command, const Invocation &invocation) {
  std::string name = invocation.formatter;
  if (name.empty()) name = command.GetDefaultOutputFormatter();
  if (name.empty()) name = kFallbackFormatter;
  const Format::Formatter *formatter = Format::FindFormatter(name);
  if (!formatter) {
    std::string known;
    for (const std::string &each : Format::FormatterNames()) known += (known.empty() ? "" : ", ") + each;
    throw UsageError("unknown formatter '" + name + "' (known: " + known + ")");
  }
  Rendering rendering{formatter, {}};
  for (const auto &[key, value] : command.GetDefaultOutputParameters()) rendering.parameters.Set(key, value);
  for (const auto &[key, value] : invocation.formatParameters) rendering.parameters.Set(key, value);
  try {
    rendering.parameters.Validate();
  } catch (const std::invalid_argument &error) {
    throw UsageError(error.what());
  }
  return rendering;
}

int RunCommandLine(const std::shared_ptr<NamespaceNode> &root, const std::vector<std::string> &args,
                   const std::string &program, std::ostream &out, std::ostream &err, unsigned width) {
  Invocation invocation;
  Rendering rendering{};
  try {
    invocation = ParseCommandLine(root, args);
    if (invocation.help) {
      WriteHelp(*invocation.node, program, out);
      return kExitSuccess;
    }
    rendering = ChooseRendering(static_cast<const CommandSpec &>(*invocation.node), invocation);
  } catch (const UsageError &error) {
    err << program << ": " << error.what() << '\n';
    return kExitUsage;
  } catch (const std::exception &error) {
    // A fault of the command's own declarations (a pattern that does not
    // compile, say), not of the command line.
    err << program << ": internal error: " << error.what() << '\n';
    return kExitCommandFailed;
  }

  auto command = std::static_pointer_cast<Command>(invocation.node);
  const auto output = CallSpec::Output::New();
  command->Execute(invocation.input, output);
  if (const auto &result = output->GetRootObject())
    rendering.formatter->Render(*result, {rendering.parameters, width}, out);
  out.flush();
  for (const std::string &message : output->GetErrorMessages()) err << message << '\n';
  return output->GetErrorMessages().empty() ? kExitSuccess : kExitCommandFailed;
}

}  // namespace Kestrix::AutoCli
