#pragma once
// From the words of a command line to an executed, rendered command.

#include <functional>
#include <istream>
#include <memory>
#include <optional>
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
  kExitSuccess = 0,
  kExitCommandFailed = 1,
  kExitUsage = 2,
  kExitOutputFailed = 3,
};

// What each exit status means, in Markdown, for the manual page and docs/usage.md.
struct ExitStatusMeaning {
  ExitStatus status;
  const char *meaning;
};
inline constexpr ExitStatusMeaning kExitStatusMeanings[] = {
    {kExitSuccess, "the command ran and reported no error; a batch (`--batch`): every line of it did"},
    {kExitCommandFailed,
     "the command ran and reported an error (on standard error), or failed unexpectedly; a batch: a line of "
     "it did, and none was refused"},
    {kExitUsage,
     "the command line was refused before anything ran: no command at all, unknown namespace, command, "
     "parameter or option, a host root (`--sysroot`, or `RIVIVODOZ_SYSROOT` without it) that is not a "
     "folder, repeated parameter, missing required parameter or value, not exactly one of parameters that "
     "exclude one another (`power policy set`: `--name`, `--short-name`, `--id`), none of the values of "
     "`clock set` (refused once it has read the clock), a field that `-o` names and the record lacks, or names "
     "twice, a value longer than 4096 bytes, not of the parameter's type, outside its range or not matching its "
     "pattern, unknown formatter (`--formatter=` too) or bad rendering hint. A batch: a line of it was refused, "
     "or the batch was (a file that cannot be read, a line longer than 4096 bytes, more than 10000 lines)"},
    {kExitOutputFailed,
     "standard output could not take what was written (`rivivodoz: write error: No space left on device`): "
     "what it holds is cut short, and a batch ends there. This status wins over the others: a reader of the "
     "output can tell a document cut short from one that reports failed commands"},
};

// One field of a command's records as help, -o help and the manual show it.
struct FieldHelp {
  std::string name;
  // What its column table says it means, then "In UNIT." for a field with a
  // unit; empty for a field that no table describes.
  std::string description;
  // Its value's type: "string", "integer", "boolean", "record" or "list".
  std::string type;
};

// The fields of one record of a command's result.
struct KESTRIX_API RecordFieldsHelp {
  std::string record;
  std::string within;  // the field whose items these records are; empty for the result's own record
  std::vector<FieldHelp> fields;

  // "Cpu fields", "Component fields (items of components)".
  std::string Heading() const;
};

// A refused command line; what() names what was wrong.
class KESTRIX_API UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A global option that the program adds to the framework's own
// (--formatter, --format-param, --help): taken wherever those are, and shown
// in the top help after them.
struct ProgramOption {
  std::string name;       // "--sysroot"
  std::string valueName;  // "dir"; empty for an option that takes no value
  std::string description;
  // Called with the value once the command line is parsed, before anything
  // runs (not when help was asked for); throws UsageError to refuse it,
  // naming source: "option --sysroot", or the variable the value came from.
  std::function<void(const std::string &value, const std::string &source)> apply;
  // Set for an option that answers by itself (--version): given, no command
  // is needed, and this writes the answer in place of running one.
  std::function<void(std::ostream &out)> answer;
  // An environment variable that stands in for the option when it is not
  // given ("RIVIVODOZ_SYSROOT"): its value, unless empty, is applied and
  // refused the same way, so that a wrong setting is a refused command line.
  std::string variable = {};
};

struct KESTRIX_API Invocation {
  std::shared_ptr<NamespaceNode> node;  // the command, or the namespace whose help was asked for
  bool help = false;
  std::shared_ptr<CallSpec::Input> input;
  std::optional<std::string> formatter;  // --formatter as given; none: the command's default
  std::vector<std::pair<std::string, std::string>> formatParameters;
  std::optional<std::string> output;  // -o/--output as given: fields, or "help"
  // The program's options given, in command-line order, with their values.
  std::vector<std::pair<const ProgramOption *, std::string>> programOptions;
  const ProgramOption *answer = nullptr;  // the first answering option given
  std::optional<std::string> batch;       // --batch FILE: run its command lines instead
  bool stopOnError = false;               // --stop-on-error: end a batch at its first failing line
};

// Resolves the words against the tree and checks every parameter against the
// command's declared parameters; throws UsageError. The invocation points
// into options. The second form fills invocation as it goes: after a
// UsageError it holds the global options read before the fault, so that the
// refusal can be written in the format asked for.
KESTRIX_API Invocation ParseCommandLine(const std::shared_ptr<NamespaceNode> &root,
                                        const std::vector<std::string> &args,
                                        const std::vector<ProgramOption> &options = {});
KESTRIX_API void ParseCommandLine(const std::shared_ptr<NamespaceNode> &root, const std::vector<std::string> &args,
                                  Invocation &invocation, const std::vector<ProgramOption> &options = {});

// A command line parsed and checked, the program's options applied, its
// rendering chosen and its hints checked against the command's result shape:
// everything short of running it.
struct KESTRIX_API PreparedCommandLine {
  Invocation invocation;
  const Format::Formatter *formatter = nullptr;  // null when help was asked for
  Format::OutputParameters parameters;
  // The result shape the command declares, asked once for the whole run
  // (null for help and answering options).
  std::shared_ptr<MetaObj::MetaObject> shape;
  // -o: the fields of the command's records to show, in order (none: all).
  std::vector<std::string> outputFields;
  // -o help: the fields of the command's records, to list instead of running it.
  std::optional<std::vector<FieldHelp>> fieldHelp;
};
// Throws UsageError for a refused command line; a fault of the command's own
// declarations (a pattern that does not compile) throws std::invalid_argument.
KESTRIX_API PreparedCommandLine PrepareCommandLine(const std::shared_ptr<NamespaceNode> &root,
                                                   const std::vector<std::string> &args,
                                                   const std::vector<ProgramOption> &options = {});
// The same, filling prepared as it goes (see ParseCommandLine).
KESTRIX_API void PrepareCommandLine(const std::shared_ptr<NamespaceNode> &root, const std::vector<std::string> &args,
                                    PreparedCommandLine &prepared, const std::vector<ProgramOption> &options = {});

// One global option as help and documentation show it.
struct GlobalOptionHelp {
  std::string names;  // "-h, --help"
  std::string value;  // "<name>", "<key>=<value>"; empty for none
  std::string description;
};
// The framework's global options, then the program's.
KESTRIX_API std::vector<GlobalOptionHelp> GlobalOptionsHelp(const std::vector<ProgramOption> &options = {});

// The record a command's result shape is made of: the shape itself, or the
// items of its list; null for a result of no records (a text, a yes/no).
KESTRIX_API const MetaObj::MetaStruct *ResultRecord(const MetaObj::MetaObject *shape);

// The fields of a record of the command's result, in order, described.
KESTRIX_API std::vector<FieldHelp> FieldsHelp(const CommandSpec &command, const MetaObj::MetaStruct &record);
// The records of a command's result whose fields are described (those a
// column table made): its own record first, then depth first the records
// its fields hold, each record once. None for a result of no records, or of
// records no table describes.
KESTRIX_API std::vector<RecordFieldsHelp> ResultFieldsHelp(CommandSpec &command);
// Lines "NAME  DESCRIPTION" after indent spaces, the descriptions aligned
// after the names and wrapped to 80 columns; a name too long to leave room
// for its description has it on the lines below.
KESTRIX_API void WriteFieldList(const std::vector<FieldHelp> &fields, std::size_t indent, std::ostream &out);
// The same fields as a result, which a machine format writes as any other:
// a list of records "Field" (name, type, description), in order.
KESTRIX_API std::shared_ptr<MetaObj::MetaList> FieldListDocument(const std::vector<FieldHelp> &fields);

// A parameter's description, its constraint's expression where it says %REGEX%.
KESTRIX_API std::string ParameterDescription(const CallSpec::ParameterSpec &parameter);

// Help of a namespace (its children; the root's lists the global options too)
// or of a command (its parameters, then the fields of its records).
KESTRIX_API void WriteHelp(const NamespaceNode &node, const std::string &program, std::ostream &out,
                           const std::vector<ProgramOption> &options = {});

// Where the result goes. Output that is not a terminal wraps only when the
// command line itself asks for wrap-last=true; it then wraps at columns, or
// at 80 when columns is 0.
struct KESTRIX_API OutputTarget {
  bool terminal = false;
  unsigned columns = 0;  // COLUMNS, else the terminal's width; 0 when unknown
};

// Parses, executes and renders one command line; returns an ExitStatus. A
// failed write to out is an error of its own (kExitCommandFailed). An empty
// command line writes the top help to err and is refused (kExitUsage). With a
// machine format, every error of the run, a refused command line (kind
// invalid) included, goes to err as one error document of that format and the
// result is not written; other formats write one line per error.
// With --batch, runs the command lines of its file in turn (in for "-", null
// for standard input) and returns the worst of their statuses; docs/usage.md
// ("Batches") says how their output is written.
KESTRIX_API int RunCommandLine(const std::shared_ptr<NamespaceNode> &root, const std::vector<std::string> &args,
                               const std::string &program, std::ostream &out, std::ostream &err,
                               const OutputTarget &target, const std::vector<ProgramOption> &options = {},
                               std::istream *in = nullptr);

}  // namespace Kestrix::AutoCli
