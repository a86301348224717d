#pragma once
// From the words of a command line to an executed, rendered command.

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/AutoCli.h"
#include "kestrix/Formatter.h"

namespace Kestrix::AutoCli {

// Exit statuses of a run.
enum ExitStatus : int {
  kExitSuccess = 0,        // the command added no error message
  kExitCommandFailed = 1,  // the command added an error message
  kExitUsage = 2,          // the command line was refused; nothing ran
};

// A refused command line; what() names what was wrong.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Invocation {
  std::shared_ptr<NamespaceNode> node;  // the command, or the namespace whose help was asked for
  bool help = false;
  std::shared_ptr<CallSpec::Input> input;
  std::string formatter;  // empty: the command's default
  std::vector<std::pair<std::string, std::string>> formatParameters;
};

// Resolves the words against the tree and checks every parameter against the
// command's declared parameters; throws UsageError.
Invocation ParseCommandLine(const std::shared_ptr<NamespaceNode> &root, const std::vector<std::string> &args);

struct Rendering {
  const Format::Formatter *formatter;
  Format::OutputParameters parameters;
};

// The formatter and hints in force for the parsed command: its defaults, then
// the user's. Throws UsageError for an unknown formatter or a refused hint.
Rendering ChooseRendering(const CommandSpec &command, const Invocation &invocation);

// Help of a namespace (its children) or of a command (its parameters).
void WriteHelp(const NamespaceNode &node, const std::string &program, std::ostream &out);

// Parses, executes and renders one command line; returns an ExitStatus.
// width is the terminal's column count, 0 when output is not a terminal.
int RunCommandLine(const std::shared_ptr<NamespaceNode> &root, const std::vector<std::string> &args,
                   const std::string &program, std::ostream &out, std::ostream &err, unsigned width);

}  // namespace Kestrix::AutoCli
