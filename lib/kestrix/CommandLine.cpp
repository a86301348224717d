#include "kestrix/CommandLine.h"

#include <algorithm>
#include <list>
#include <optional>

#include "tarselbase/Format.h"
#include "tarselbase/Text.h"

namespace Kestrix::AutoCli {
namespace {

using CallSpec::ParameterSpec;
using CallSpec::ParameterType;

// Longer values are refused before any check looks at them, so that no
// check's cost or message grows with what a caller passes.
constexpr std::size_t kMaxValueBytes = 4096;

bool IsHelpOption(const std::string &arg) { return arg == "--help" || arg == "-h"; }

std::size_t EditDistance(const std::string &a, const std::string &b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// " (did you mean: a, b?)" for the candidates close to word, or "".
std::string Suggestions(const std::string &word, const std::vector<std::string> &candidates) {
  std::vector<std::pair<std::size_t, std::string>> close;
  for (const std::string &candidate : candidates) {
    const std::size_t distance = EditDistance(word, candidate);
    const bool prefix = word.size() >= 2 && candidate.rfind(word, 0) == 0;
    if (distance <= std::max<std::size_t>(1, word.size() / 3) || prefix) close.emplace_back(distance, candidate);
  }
  if (close.empty()) return {};
  std::stable_sort(close.begin(), close.end(), [](auto &a, auto &b) { return a.first < b.first; });
  std::vector<std::string> names;
  for (const auto &[distance, name] : close) names.push_back(name);
  return " (did you mean: " + Tarsel::Join(names, ", ") + "?)";
}

using Tarsel::Text::Quoted;

std::string JoinNames(const std::vector<std::string> &names) { return Tarsel::Join(names, ", "); }

// The value of the option named name at args[at] ("--name value" or
// "--name=value"), advancing at past a separate value; nullopt when args[at]
// is another option.
std::optional<std::string> OptionValue(const std::vector<std::string> &args, std::size_t &at, const std::string &name) {
  const std::string &arg = args[at];
  if (arg == name) {
    if (at + 1 >= args.size()) throw UsageError("option " + name + " needs a value");
    return args[++at];
  }
  if (arg.rfind(name + "=", 0) == 0) return arg.substr(name.size() + 1);
  return std::nullopt;
}

// Records one of the program's options at args[at], advancing at past a
// separate value; false when args[at] is none of them.
bool TakeProgramOption(const std::vector<std::string> &args, std::size_t &at, Invocation &invocation,
                       const std::vector<ProgramOption> &options) {
  const std::string &arg = args[at];
  for (const ProgramOption &option : options) {
    std::optional<std::string> value;
    if (!option.valueName.empty()) {
      value = OptionValue(args, at, option.name);
    } else if (arg == option.name) {
      value = "";
    } else if (arg.rfind(option.name + "=", 0) == 0) {
      throw UsageError("option " + option.name + " takes no value");
    }
    if (!value) continue;
    invocation.programOptions.emplace_back(&option, *value);
    if (option.answer && !invocation.answer) invocation.answer = &option;
    return true;
  }
  return false;
}

// Consumes a global option at args[at], advancing at; false when args[at] is none.
bool TakeGlobalOption(const std::vector<std::string> &args, std::size_t &at, Invocation &invocation,
                      const std::vector<ProgramOption> &options) {
  if (auto name = OptionValue(args, at, "--formatter")) {
    invocation.formatter = *name;
  } else if (auto fields = OptionValue(args, at, "--output")) {
    invocation.output = *fields;
  } else if (auto shortFields = OptionValue(args, at, "-o")) {
    invocation.output = *shortFields;
  } else if (auto file = OptionValue(args, at, "--batch")) {
    invocation.batch = *file;
  } else if (args[at] == "--stop-on-error") {
    invocation.stopOnError = true;
  } else if (auto setting = OptionValue(args, at, "--format-param")) {
    const std::size_t equals = setting->find('=');
    if (equals == std::string::npos || equals == 0)
      throw UsageError("option --format-param takes KEY=VALUE, not " + Quoted(*setting));
    invocation.formatParameters.emplace_back(setting->substr(0, equals), setting->substr(equals + 1));
  } else if (!TakeProgramOption(args, at, invocation, options)) {
    return false;
  }
  ++at;
  return true;
}

// What a namespace reached by the words lacks: "'vm' needs one of: list, create".
std::string NeedsOneOf(const NamespaceNode &node) {
  const std::string what = node.GetPath().empty() ? "the command line" : Quoted(node.GetPathString(' '));
  return what + " needs one of: " + JoinNames(node.GetNamespaceNodeNames());
}

// The refusal of an option, other than a global one, where the words reached
// a namespace rather than a command. Below the root it may be a parameter
// given before its command, so what the namespace needs is said too.
UsageError UnknownOption(const std::string &arg, const NamespaceNode &node, const std::vector<ProgramOption> &options) {
  if (arg.empty() || arg == "-" || arg == "--") return UsageError("unexpected argument " + Quoted(arg));
  std::vector<std::string> known;  // each option's long name, the last of its names
  for (const GlobalOptionHelp &option : GlobalOptionsHelp(options))
    known.push_back(option.names.substr(option.names.rfind(' ') + 1));
  const std::string name = arg.substr(0, arg.find('='));
  return UsageError("unknown option " + Quoted(arg) + Suggestions(name, known) +
                    (node.GetPath().empty() ? "" : "; " + NeedsOneOf(node)));
}

// --batch given beside what would be a command line of its own.
UsageError BatchBeside(const std::string &what) {
  return UsageError("option --batch runs the command lines of its file: give no command beside it, not " +
                    Quoted(what));
}

void CheckIntegerValue(const ParameterSpec &spec, const std::string &value) {
  const std::string option = "--" + spec.GetName();
  const std::optional<std::int64_t> number = CallSpec::ParseInteger(value);
  if (!number)
    throw UsageError("parameter " + option + " takes a 64-bit integer (decimal or 0x-hexadecimal), not " +
                     Quoted(value));
  const auto &range = spec.GetIntegerRange();
  if (range && (*number < range->lowest || *number > range->highest))
    throw UsageError(Tarsel::StrPrintf("parameter %s takes an integer from %lld to %lld, not ", option.c_str(),
                                       static_cast<long long>(range->lowest), static_cast<long long>(range->highest)) +
                     Quoted(value));
}

void CheckValue(const ParameterSpec &spec, const std::string &value) {
  const std::string option = "--" + spec.GetName();
  if (value.size() > kMaxValueBytes)
    throw UsageError(Tarsel::StrPrintf("parameter %s takes at most %zu bytes, not a value of %zu bytes", option.c_str(),
                                       kMaxValueBytes, value.size()));
  if (spec.GetType() == ParameterType::Integer) CheckIntegerValue(spec, value);
  if (spec.GetType() == ParameterType::Boolean && !CallSpec::ParseBoolean(value))
    throw UsageError("parameter " + option + " takes true/false, yes/no or 1/0, not " + Quoted(value));
  if (const auto &constraint = spec.GetConstraint(); constraint && !constraint->Accepts(value))
    throw UsageError("parameter " + option + " does not accept " + Quoted(value) + ": the value must match " +
                     constraint->GetStringRegex());
}

class ParameterParser {
 public:
  ParameterParser(CommandSpec &command, Invocation &invocation, const std::vector<ProgramOption> &options)
      : command_(command), spec_(command.GetInputSpec()), invocation_(invocation), options_(options) {}

  // A help option anywhere among the options wins over every fault of the
  // others, so each fault is kept until the end rather than thrown at once.
  void Parse(const std::vector<std::string> &args, std::size_t at) {
    std::optional<UsageError> firstFault;
    while (at < args.size()) {
      const std::size_t start = at;
      try {
        if (!TakeGlobalOption(args, at, invocation_, options_)) TakeOption(args, at);
      } catch (const UsageError &fault) {
        if (!firstFault) firstFault = fault;
        at = std::max(at, start + 1);
      }
    }
    if (invocation_.help) return;
    if (firstFault) throw *firstFault;
    if (invocation_.answer) return;
    for (const auto &parameter : spec_->GetParameters())
      if (parameter->IsRequired() && !invocation_.input->HasParameter(parameter->GetName()))
        throw UsageError("missing required parameter --" + parameter->GetName() + " for " + Quoted(CommandPath()));
    for (const std::vector<std::string> &names : spec_->GetExactlyOneOf()) CheckExactlyOneOf(names);
  }

 private:
  std::string CommandPath() const { return command_.GetPathString(' '); }

  // "Exactly one of --name, --short-name, or --id is required".
  void CheckExactlyOneOf(const std::vector<std::string> &names) const {
    const auto given = std::count_if(names.begin(), names.end(),
                                     [&](const std::string &name) { return invocation_.input->HasParameter(name); });
    if (given == 1) return;
    std::string listed;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) listed += names.size() > 2 ? (i + 1 == names.size() ? ", or " : ", ") : " or ";
      listed += "--" + names[i];
    }
    throw UsageError("Exactly one of " + listed + " is required");
  }

  const ParameterSpec &Find(const std::string &arg, const std::string &name, bool shortName) const {
    for (const auto &parameter : spec_->GetParameters())
      if ((shortName ? parameter->GetShortName() : parameter->GetName()) == name) return *parameter;
    std::vector<std::string> known;
    for (const auto &parameter : spec_->GetParameters()) known.push_back("--" + parameter->GetName());
    throw UsageError("unknown parameter " + Quoted(arg) + " for " + Quoted(CommandPath()) +
                     Suggestions(shortName ? arg : "--" + name, known));
  }

  void TakeOption(const std::vector<std::string> &args, std::size_t &at) {
    const std::string &arg = args[at++];
    if (IsHelpOption(arg)) {
      invocation_.help = true;
      return;
    }
    std::string name = arg;
    std::optional<std::string> value;
    const bool shortName = arg.size() == 2 && arg[0] == '-' && arg[1] != '-';
    if (!shortName) {
      if (arg.rfind("--", 0) != 0 || arg.size() == 2) throw UsageError("unexpected argument " + Quoted(arg));
      name = arg.substr(2);
      if (const std::size_t equals = name.find('='); equals != std::string::npos) {
        value = name.substr(equals + 1);
        name.resize(equals);
      }
    } else {
      name = arg.substr(1);
    }
    const ParameterSpec &spec = Find(arg, name, shortName);
    const std::string option = "--" + spec.GetName();
    if (invocation_.input->HasParameter(spec.GetName()))
      throw UsageError("parameter " + option + " is given more than once");
    if (spec.GetType() == ParameterType::Flag) {
      if (value) throw UsageError("parameter " + option + " is a flag and takes no value");
      invocation_.input->SetFlag(spec.GetName());
      return;
    }
    // As with getopt, the next word is the value whatever it looks like:
    // "--name -h" names "-h", and "--cpu -1" is CPU -1.
    if (!value) {
      if (at >= args.size()) throw UsageError("parameter " + option + " needs a value");
      value = args[at++];
    }
    CheckValue(spec, *value);
    invocation_.input->SetParameter(spec.GetName(), *value);
  }

  const CommandSpec &command_;
  const std::shared_ptr<CallSpec::InputSpec> spec_;
  Invocation &invocation_;
  const std::vector<ProgramOption> &options_;
};

}  // namespace

Invocation ParseCommandLine(const std::shared_ptr<NamespaceNode> &root, const std::vector<std::string> &args,
                            const std::vector<ProgramOption> &options) {
  Invocation invocation;
  ParseCommandLine(root, args, invocation, options);
  return invocation;
}

void ParseCommandLine(const std::shared_ptr<NamespaceNode> &root, const std::vector<std::string> &args,
                      Invocation &invocation, const std::vector<ProgramOption> &options) {
  invocation.input = CallSpec::Input::New();

  // The words up to the first option name the node; a help option among them
  // asks for its help.
  std::size_t at = 0;
  std::list<std::string> words;
  while (at < args.size()) {
    if (TakeGlobalOption(args, at, invocation, options)) continue;
    if (args[at].empty() || args[at][0] == '-') {
      if (!IsHelpOption(args[at])) break;
      invocation.help = true;
      ++at;
      continue;
    }
    words.push_back(args[at++]);
  }

  if (invocation.batch && !invocation.help) {
    // The command lines come from the file; beside it only global options.
    if (!words.empty() || at < args.size()) throw BatchBeside(words.empty() ? args[at] : words.front());
    invocation.node = root;
    return;
  }
  invocation.node = root->ResolveNode(words);
  NamespaceNode &node = *invocation.node;
  if (!words.empty()) {
    if (node.GetType() == NodeType::Command) throw UsageError("unexpected argument " + Quoted(words.front()));
    const std::string where = node.GetPath().empty() ? "" : " under " + Quoted(node.GetPathString(' '));
    throw UsageError("unknown namespace or command " + Quoted(words.front()) + where +
                     Suggestions(words.front(), node.GetNamespaceNodeNames()));
  }
  if (node.GetType() == NodeType::Namespace) {
    if (invocation.help || std::any_of(args.begin() + static_cast<std::ptrdiff_t>(at), args.end(), IsHelpOption)) {
      invocation.help = true;
      return;
    }
    if (at < args.size()) throw UnknownOption(args[at], node, options);
    if (invocation.answer) return;
    throw UsageError(NeedsOneOf(node));
  }
  ParameterParser(static_cast<CommandSpec &>(node), invocation, options).Parse(args, at);
  if (invocation.batch && !invocation.help) throw BatchBeside(node.GetPathString(' '));
}

const MetaObj::MetaStruct *ResultRecord(const MetaObj::MetaObject *shape) {
  if (shape && shape->GetType() == MetaObj::MetaType::List)
    shape = static_cast<const MetaObj::MetaList &>(*shape).GetTemplate().get();
  if (!shape || shape->GetType() != MetaObj::MetaType::Struct) return nullptr;
  return static_cast<const MetaObj::MetaStruct *>(shape);
}

}  // namespace Kestrix::AutoCli
