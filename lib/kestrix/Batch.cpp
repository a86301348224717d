// A batch: the command lines of a file run one after another in one process,
// so that the plug-ins are loaded and the host root opened once.

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string_view>

#include "Run.h"
#include "formatters/JsonLines.h"
#include "kestrix/CommandLine.h"
#include "tarselbase/Format.h"
#include "tarselbase/Text.h"

namespace Kestrix::AutoCli::Detail {
namespace {

// A line longer than any command line a person or program would write, or
// more lines than a batch should hold, means the input is not a batch (a
// binary file, an endless stream): the batch ends there.
constexpr std::size_t kMaxLineBytes = 4096;
constexpr std::size_t kMaxLines = 10000;

// What editors of some systems write before the first line of a UTF-8 file:
// not a part of the line.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The formatter whose batches are JSON Lines, one object a command line.
const char kJsonLinesFormatter[] = "json";

enum class LineRead { kLine, kTooLong, kEnd };

// Reads the next line, without its line feed, into line; at most
// kMaxLineBytes of it are kept.
LineRead ReadLine(std::streambuf &in, std::string &line) {
  line.clear();
  for (;;) {
    const int next = in.sbumpc();
    if (next == std::char_traits<char>::eof()) return line.empty() ? LineRead::kEnd : LineRead::kLine;
    if (next == '\n') return LineRead::kLine;
    if (line.size() == kMaxLineBytes) return LineRead::kTooLong;
    line.push_back(static_cast<char>(next));
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Appends the text of the double-quoted part starting at line[open] to word,
// a backslash keeping a following " or \ as it is; returns where it ends.
std::size_t TakeDoubleQuoted(std::string_view line, std::size_t open, std::string &word) {
  for (std::size_t at = open + 1; at < line.size(); ++at) {
    if (line[at] == '"') return at;
    if (line[at] == '\\' && at + 1 < line.size() && (line[at + 1] == '"' || line[at + 1] == '\\')) ++at;
    word += line[at];
  }
  throw UsageError("a \" quote is not closed");
}

// The words of a line, split as a shell splits them, without expanding
// anything: blanks separate words, '...' keeps what it holds as it is, "..."
// keeps it but for \" and \\, and a backslash elsewhere keeps the next
// character.
std::vector<std::string> SplitWords(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) throw UsageError("the line holds a NUL byte");
  std::vector<std::string> words;
  std::optional<std::string> word;
  for (std::size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (IsBlank(c)) {
      if (word) words.push_back(std::move(*word));
      word.reset();
      continue;
    }
    if (!word) word.emplace();
    if (c == '\'') {
      const std::size_t close = line.find('\'', at + 1);
      if (close == std::string_view::npos) throw UsageError("a ' quote is not closed");
      word->append(line.substr(at + 1, close - at - 1));
      at = close;
    } else if (c == '"') {
      at = TakeDoubleQuoted(line, at, *word);
    } else if (c == '\\') {
      if (++at == line.size()) throw UsageError("the line ends in a backslash");
      *word += line[at];
    } else {
      *word += c;
    }
  }
  if (word) words.push_back(std::move(*word));
  return words;
}

bool IsCommentOrBlank(std::string_view line) {
  const auto first = std::find_if_not(line.begin(), line.end(), IsBlank);
  return first == line.end() || *first == '#';
}

// A word as a batch line would write it: as it is when nothing in it needs
// quoting, else single-quoted; control characters escaped either way.
std::string ShownWord(const std::string &word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-_./:,=@%+").find(c) != std::string::npos;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return Tarsel::Text::EscapeControls(quoted + "'");
}

// A batch line as its words show it, or "line N" when it could not be split
// into words.
std::string ShownLine(std::size_t number, const std::vector<std::string> &words) {
  if (words.empty()) return "line " + std::to_string(number);
  std::string shown;
  for (const std::string &word : words) shown += (shown.empty() ? "" : " ") + ShownWord(word);
  return shown;
}

// The header line of a command line's output: "# PROGRAM WORDS", or the
// line's number when it could not be split into words.
std::string Header(const std::string &program, std::size_t number, const std::vector<std::string> &words) {
  return "# " + (words.empty() ? std::string() : program + " ") + ShownLine(number, words);
}

// The settings that the program's options stand in for, as the batch found
// them; put back before each line, so that an option a line gives holds for
// that line alone.
class OptionVariables {
 public:
  explicit OptionVariables(const std::vector<ProgramOption> &options) {
    for (const ProgramOption &option : options) {
      if (option.variable.empty()) continue;
      const char *value = std::getenv(option.variable.c_str());
      saved_.emplace_back(option.variable, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }

  void Restore() const {
    for (const auto &[name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// What a line that did not run came to.
struct Refusal {
  std::string message;
  Tarsel::ErrorKind kind;
  int status;
  std::string command;  // the words of the command it reached, if any
};

class BatchRun {
 public:
  BatchRun(const std::shared_ptr<NamespaceNode> &root, const Invocation &batch, const std::string &program,
           std::ostream &out, std::ostream &err, const OutputTarget &target, const std::vector<ProgramOption> &options)
      : root_(root),
        batch_(batch),
        program_(program),
        out_(out),
        err_(err),
        target_(target),
        options_(options),
        variables_(options),
        formatter_(Format::FindFormatter(batch.formatter.value_or(""))),
        jsonLines_(batch.formatter == kJsonLinesFormatter),
        document_(formatter_ && !jsonLines_ ? formatter_->OpenDocument(out) : nullptr) {}

  // Runs every line of in; returns the worst exit status of them.
  int Run(std::streambuf &in) {
    std::string line;
    for (std::size_t number = 1;; ++number) {
      const LineRead read = ReadLine(in, line);
      if (read == LineRead::kEnd) break;
      if (number > kMaxLines) {
        End(number, "more than " + std::to_string(kMaxLines) + " lines; the batch ends here");
        break;
      }
      if (read == LineRead::kTooLong) {
        End(number, "longer than " + std::to_string(kMaxLineBytes) + " bytes; the batch ends here");
        break;
      }
      if (number == 1 && line.starts_with(kByteOrderMark)) line.erase(0, kByteOrderMark.size());
      if (IsCommentOrBlank(line)) continue;
      const int status = RunLine(number, line);
      worst_ = std::max(worst_, status);
      if (!Written() || (status != kExitSuccess && batch_.stopOnError)) break;
    }
    if (document_) document_->Close();
    Written();
    return worst_;
  }

 private:
  // A line that ends the batch: it is refused, and none after it runs.
  void End(std::size_t number, const std::string &message) {
    worst_ = std::max(worst_, Refuse(number, {}, {message, Tarsel::ErrorKind::Invalid, kExitUsage, {}}));
    Written();
  }

  int RunLine(std::size_t number, const std::string &line) {
    std::vector<std::string> words;
    PreparedCommandLine prepared;
    try {
      words = SplitWords(line);
      Prepare(words, prepared);
    } catch (const UsageError &error) {
      return Refuse(number, words,
                    {error.what(), Tarsel::ErrorKind::Invalid, kExitUsage, CommandWords(prepared.invocation)});
    } catch (const std::exception &error) {
      // A fault of the command's own declarations, as for a single command line.
      return Refuse(number, words,
                    {std::string("internal error: ") + error.what(), Tarsel::ErrorKind::Error, kExitCommandFailed,
                     CommandWords(prepared.invocation)});
    }
    if (jsonLines_ || document_) return RunWholeLine(number, words, prepared);
    const std::string header = Header(program_, number, words);
    out_ << header << '\n';
    ErrorReport report(AsMachineFormat(prepared.formatter), program_, err_, header);
    const int status = RunPrepared(prepared, program_, out_, report, target_, options_);
    report.Finish();
    return status;
  }

  // A line's words prepared as a command line of their own, with the batch's
  // global options, its formatter and settings as the batch found them.
  void Prepare(const std::vector<std::string> &words, PreparedCommandLine &prepared) {
    variables_.Restore();
    Invocation &invocation = prepared.invocation;
    invocation.formatParameters = batch_.formatParameters;
    invocation.output = batch_.output;
    ParseCommandLine(root_, words, invocation, options_);
    if (invocation.batch || invocation.stopOnError)
      throw UsageError("options --batch and --stop-on-error stand beside --batch, not on a line of the batch");
    if (invocation.formatter)
      throw UsageError("option --formatter stands beside --batch, for every line of the batch, not on one line");
    invocation.formatter = batch_.formatter;
    FinishPreparing(prepared, options_);
  }

  int RunWholeLine(std::size_t number, const std::vector<std::string> &words, const PreparedCommandLine &prepared) {
    const Outcome outcome = RunWhole(prepared, program_, options_);
    if (jsonLines_) {
      Format::WriteJsonLine({number, words, outcome.status, outcome.result.get(), outcome.errors}, out_);
      return outcome.status;
    }
    const Format::RunName run{CommandWords(prepared.invocation), ShownLine(number, words)};
    if (outcome.result) {
      document_->AddResult(run, *outcome.result, prepared.shape.get(), prepared.parameters);
    } else {
      document_->AddFailure(run);
      WriteErrors(outcome.errors, {});
    }
    return outcome.status;
  }

  int Refuse(std::size_t number, const std::vector<std::string> &words, const Refusal &refusal) {
    const std::vector<CallSpec::ErrorMessage> errors = {{refusal.message, refusal.kind}};
    if (jsonLines_) {
      Format::WriteJsonLine({number, words, refusal.status, nullptr, errors}, out_);
    } else if (document_) {
      document_->AddFailure({refusal.command, ShownLine(number, words)});
      WriteErrors(errors, {});
    } else {
      const std::string header = Header(program_, number, words);
      out_ << header << '\n';
      ReportOwnError(AsMachineFormat(formatter_), program_, err_, refusal.message, refusal.kind, header);
    }
    return refusal.status;
  }

  // Errors of a line that the batch's document leaves out, to standard error.
  void WriteErrors(const std::vector<CallSpec::ErrorMessage> &errors, const std::string &heading) {
    ErrorReport report(AsMachineFormat(formatter_), program_, err_, heading);
    report.AddCommands(errors);
    report.Finish();
  }

  // Whether out took everything so far; once it did not, that is reported
  // and the batch ends, as nothing more would reach the reader.
  bool Written() {
    const std::optional<std::string> failure = WriteFailure(out_);
    if (!failure || failed_) return !failure;
    failed_ = true;
    worst_ = std::max<int>(worst_, kExitOutputFailed);
    err_ << program_ << ": " << *failure << '\n';
    return false;
  }

  const std::shared_ptr<NamespaceNode> &root_;
  const Invocation &batch_;
  const std::string &program_;
  std::ostream &out_;
  std::ostream &err_;
  const OutputTarget &target_;
  const std::vector<ProgramOption> &options_;
  const OptionVariables variables_;
  const Format::Formatter *formatter_;  // null: each command's own
  const bool jsonLines_;
  const std::unique_ptr<Format::DocumentWriter> document_;
  int worst_ = kExitSuccess;
  bool failed_ = false;
};

// "-" is standard input; a file must open and not be a folder.
std::unique_ptr<std::ifstream> OpenBatch(const std::string &file) {
  const std::string shown = "option --batch: " + Tarsel::Text::Quoted(file);
  struct stat status {};
  if (stat(file.c_str(), &status) != 0) throw UsageError(shown + ": " + std::strerror(errno));
  if (S_ISDIR(status.st_mode)) throw UsageError(shown + " is a folder");
  auto stream = std::make_unique<std::ifstream>(file, std::ios::binary);
  if (!stream->is_open()) throw UsageError(shown + ": " + std::strerror(errno));
  return stream;
}

}  // namespace

int RunBatch(const std::shared_ptr<NamespaceNode> &root, const Invocation &invocation, const std::string &program,
             std::ostream &out, std::ostream &err, const OutputTarget &target,
             const std::vector<ProgramOption> &options, std::istream &in) {
  std::unique_ptr<std::ifstream> file;
  try {
    if (*invocation.batch != "-") file = OpenBatch(*invocation.batch);
  } catch (const UsageError &error) {
    ReportOwnError(AsMachineFormat(Format::FindFormatter(invocation.formatter.value_or(""))), program, err,
                   error.what(), Tarsel::ErrorKind::Invalid);
    return kExitUsage;
  }
  BatchRun run(root, invocation, program, out, err, target, options);
  return run.Run(*(file ? static_cast<std::istream &>(*file) : in).rdbuf());
}

}  // namespace Kestrix::AutoCli::Detail
