#pragma once
// What running one command line and running a batch of them share, inside
// the framework.

#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kestrix/CallSpec.h"
#include "kestrix/CommandLine.h"
#include "kestrix/Formatter.h"
#include "kestrix/MetaObj.h"
#include "tarselbase/ErrorKind.h"

namespace Kestrix::AutoCli::Detail {

// The errors of one run: one document of a machine format, written when the
// run ends, or plain lines, the framework's own after the program's name.
// A heading, when given, is written once before the first of them.
class ErrorReport {
 public:
  ErrorReport(const Format::MachineFormatter *format, std::string program, std::ostream &err, std::string heading = {})
      : format_(format), program_(std::move(program)), err_(err), heading_(std::move(heading)) {}

  // Writes the document of the errors collected; plain lines are written as they come.
  void Finish();
  bool IsDocument() const { return format_ != nullptr; }
  void AddOwn(const std::string &message, Tarsel::ErrorKind kind);
  void AddCommands(const std::vector<CallSpec::ErrorMessage> &errors);

 private:
  void WriteHeading();

  const Format::MachineFormatter *format_;
  std::string program_;
  std::ostream &err_;
  std::string heading_;
  std::vector<CallSpec::ErrorMessage> errors_;
};

// A report of one of the framework's own errors alone (a refused command
// line), written at once.
void ReportOwnError(const Format::MachineFormatter *format, const std::string &program, std::ostream &err,
                    const std::string &message, Tarsel::ErrorKind kind, const std::string &heading = {});

// The machine format a formatter is, or null.
const Format::MachineFormatter *AsMachineFormat(const Format::Formatter *formatter);

// Why out could not take everything written, or nullopt when it did.
std::optional<std::string> WriteFailure(std::ostream &out);

// Everything PrepareCommandLine does after parsing.
void FinishPreparing(PreparedCommandLine &prepared, const std::vector<ProgramOption> &options);

// Runs a prepared command line, its result rendered to out as it comes and
// its errors reported; returns its exit status.
int RunPrepared(const PreparedCommandLine &prepared, const std::string &program, std::ostream &out, ErrorReport &report,
                const OutputTarget &target, const std::vector<ProgramOption> &options);

// What a prepared command line came to, taken whole rather than rendered.
struct Outcome {
  int status = kExitSuccess;
  // The result with -o's fields, the fields -o help lists (a machine format's
  // FieldListDocument), or the text of help or of an answering option as a
  // string; null when the run failed or gave none.
  std::shared_ptr<MetaObj::MetaObject> result;
  std::vector<CallSpec::ErrorMessage> errors;
};
Outcome RunWhole(const PreparedCommandLine &prepared, const std::string &program,
                 const std::vector<ProgramOption> &options);

// The words of the command a command line reached and the parameters it
// gave, in the command's order: "hardware smi get --cpu 0", so that two runs
// of one command tell apart; empty when it reached none.
std::string CommandWords(const Invocation &invocation);

// Runs the command lines of the batch file that invocation names, in for "-".
int RunBatch(const std::shared_ptr<NamespaceNode> &root, const Invocation &invocation, const std::string &program,
             std::ostream &out, std::ostream &err, const OutputTarget &target,
             const std::vector<ProgramOption> &options, std::istream &in);

}  // namespace Kestrix::AutoCli::Detail
