#pragma once
// From the words of a command line to an executed, rendered command.

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/AutoCli.h"
#include "kestrix/Export.h"
#include "kestrix/Formatter.h"

namespace Kestrix::AutoCli {

// Exit statuses of a run.
enum ExitStatus : int {
  kExitSuccess = 0,        // the command added no error message
  kExitCommandFailed = 1,  // the command added an error message, or the output could not be written
  kExitUsage = 2,          // the command line was refused; nothing ran
};

// A refused command line; what() names what was wrong.
class KESTRIX_API UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct KESTRIX_API Invocation {
  std::shared_ptr<NamespaceNode> node;  // the command, or the namespace whose help was asked for
  bool help = false;
  std::shared_ptr<CallSpec::Input> input;
  std::string formatter;  // empty: the command's default
  std::vector<std::pair<std::string, std::string>> formatParameters;
};

// Resolves the words against the tree and checks every parameter against the
// command's declared parameters; throws UsageError.
KESTRIX_API Invocation ParseCommandLine(const std::shared_ptr<NamespaceNode> &root,
                                        const std::vector<std::string> &args);

// A command line parsed and checked, its rendering chosen and its hints
// checked against the command's result shape: everything short of running it.
struct KESTRIX_API PreparedCommandLine {
  Invocation invocation;
  const Format::Formatter *formatter = nullptr;  // null when help was asked for
  Format::OutputParameters parameters;
};
// Throws UsageError for a refused command line; a fault of the command's own
// declarations (a pattern that does not compile) throws std::invalid_argument.
KESTRIX_API PreparedCommandLine PrepareCommandLine(const std::shared_ptr<NamespaceNode> &root,
                                                   const std::vector<std::string> &args);

// Help of a namespace (its children) or of a command (its parameters).
KESTRIX_API void WriteHelp(const NamespaceNode &node, const std::string &program, std::ostream &out);

// Where the result goes. Output that is not a terminal wraps only when the
// command line itself asks for wrap-last=true; it then wraps at columns, or
// at 80 when columns is 0.
struct KESTRIX_API OutputTarget {
  bool terminal = false;
  unsigned columns = 0;  // COLUMNS, else the terminal's width; 0 when unknown
};

// Parses, executes and renders one command line; returns an ExitStatus. A
// failed write to out is an error of its own (kExitCommandFailed).
KESTRIX_API int RunCommandLine(const std::shared_ptr<NamespaceNode> &root, const std::vector<std::string> &args,
                               const std::string &program, std::ostream &out, std::ostream &err,
                               const OutputTarget &target);

}  // namespace Kestrix::AutoCli
