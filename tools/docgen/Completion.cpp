// Completion scripts for bash and zsh. Both hold the same tables as shell
// functions that map a path of words to what may follow it; a fixed driver
// walks the words typed so far through them.

#include <string>
#include <vector>

#include "Documentation.h"
#include "kestrix/Formatter.h"
#include "tarselbase/Format.h"

namespace Rivivodoz::Docgen {
namespace {

using Kestrix::AutoCli::NamespaceNode;
using Kestrix::AutoCli::NodeType;
using Kestrix::CallSpec::ParameterSpec;
using Kestrix::CallSpec::ParameterType;

// bash completion uses only the name; zsh shows name and description together.
struct Described {
  std::string name;
  std::string description;
};

// How an option's value is completed, as the drivers read it: "words W...",
// "folders", "files" or "any".
struct ValueRule {
  std::string path;                // the command's path; empty for a global option
  std::vector<std::string> names;  // "--cpu", "-c"
  std::string completion;
};

// Filled in the order ForEachNode visits nodes; that order is the order of the case arms written
// out.
struct Tables {
  std::vector<std::pair<std::string, std::vector<Described>>> children;    // per namespace
  std::vector<std::pair<std::string, std::vector<Described>>> parameters;  // per command
  std::vector<Described> globalOptions;
  std::vector<ValueRule> values;
};

// The "words W..." rule the drivers split after the first word.
std::string Words(const std::vector<std::string> &words) { return "words " + Tarsel::Join(words, " "); }

// Flags never reach here, since they take no value. A constraint gives words only when
// ListedValues can list its regex; any other constraint completes as "any".
std::string ParameterValues(const ParameterSpec &parameter) {
  if (parameter.GetType() == ParameterType::Boolean) return Words({"true", "false"});
  if (const auto &constraint = parameter.GetConstraint())
    if (const auto values = ListedValues(constraint->GetStringRegex())) return Words(*values);
  return "any";
}

std::string GlobalOptionValues(const std::string &name, const std::string &value) {
  if (name == "--formatter") return Words(Kestrix::Format::FormatterNames());
  if (value == "<dir>") return "folders";
  return value == "<file>" ? "files" : "any";
}

// A namespace node records its children with descriptions. A command records each parameter as
// --name, and each non-flag one also gets a value rule under its long and short names.
void AddNode(const NamespaceNode &node, Tables &tables) {
  const std::string path = node.GetPathString(' ');
  if (node.GetType() != NodeType::Command) {
    std::vector<Described> children;
    for (const auto &[name, child] : node.GetNamespaceNodes()) children.push_back({name, child->GetDescription()});
    tables.children.emplace_back(path, children);
    return;
  }
  std::vector<Described> parameters;
  for (const auto &parameter : ParametersOf(node)) {
    parameters.push_back({"--" + parameter->GetName(), Kestrix::AutoCli::ParameterDescription(*parameter)});
    // A flag gets no value rule, so _rivivodoz_value returns 1 for it and the drivers do not skip
    // the word after it.
    if (parameter->GetType() == ParameterType::Flag) continue;
    std::vector<std::string> names = {"--" + parameter->GetName()};
    if (!parameter->GetShortName().empty()) names.push_back("-" + parameter->GetShortName());
    tables.values.push_back({path, names, ParameterValues(*parameter)});
  }
  tables.parameters.emplace_back(path, parameters);
}

Tables TablesOf(const Documented &documented) {
  Tables tables;
  // Command rules are added before global ones, so in the case statement a command's own rule
  // matches first.
  ForEachNode(documented.root, [&tables](const NamespaceNode &node) { AddNode(node, tables); });
  for (const auto &option : documented.globalOptions) {
    const std::vector<std::string> names = OptionNames(option);
    tables.globalOptions.push_back({names.back(), option.description});
    // The last of OptionNames is the listed name; the value rule has an empty path, so it matches
    // at any path.
    if (!option.value.empty()) tables.values.push_back({"", names, GlobalOptionValues(names.back(), option.value)});
  }
  return tables;
}

// Single-quoted for the shell, on one line.
std::string Quoted(const std::string &text) {
  // Each quote closes the string, adds an escaped quote and reopens, so it's becomes 'it'\''s'.
  // Newlines become spaces, so a case arm stays on one line.
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c == '\n' ? ' ' : c;
  }
  return out + "'";
}

std::string Names(const std::vector<Described> &entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const Described &entry : entries) names.push_back(entry.name);
  // One quoted word of space-joined names, which compgen -W and the bash driver's " $children "
  // membership test split again.
  return Quoted(Tarsel::Join(names, " "));
}

// zsh's _describe form, NAME:DESCRIPTION, one quoted word each.
std::string DescribedWords(const std::vector<Described> &entries) {
  std::string words;
  // Each entry gets its own quoted word, with a leading space, for print -rl to put on its own
  // line.
  for (const Described &entry : entries) words += " " + Quoted(entry.name + ":" + entry.description);
  return words;
}

// The case patterns of a value rule: each name after the command's path.
std::string ValuePatterns(const ValueRule &rule) {
  // For path "vm start" and names --cpu and -c, this gives 'vm start|--cpu'|'vm start|-c'. A
  // global rule gives *'|--cpu', which matches any path.
  std::string patterns;
  for (const std::string &name : rule.names)
    patterns +=
        (patterns.empty() ? "" : "|") + (rule.path.empty() ? "*" + Quoted("|" + name) : Quoted(rule.path + "|" + name));
  return patterns;
}

// Written at the top of both scripts.
const char kHeader[] = "# Made by rivivodoz-docgen from the command tree; changes belong there.\n";

// In both shells: how the value of option $2 of the command at path $1 is
// completed; status 1 for an option that takes no value.
void WriteValueFunction(const Tables &tables, bool zsh, std::ostream &out) {
  out << "\n# How the value of option $2 at path $1 is completed: \"words W...\", \"folders\", \"files\" or\n"
         "# \"any\"; status 1 for an option that takes no value.\n"
         "_rivivodoz_value() {\n"
         "    case \"$1|$2\" in\n";
  for (const ValueRule &rule : tables.values)
    out << "        " << (zsh ? "(" : "") << ValuePatterns(rule) << ") echo " << Quoted(rule.completion) << " ;;\n";
  // The fallback arm makes any unmatched option, flags included, return status 1 and print
  // nothing.
  out << "        " << (zsh ? "(" : "") << "*) return 1 ;;\n    esac\n}\n";
}

// Calls _rivivodoz_children, _rivivodoz_options and _rivivodoz_value, which WriteBashCompletion
// writes before it.
const char kBashDriver[] = R"sh(
_rivivodoz() {
    local cur=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD-1]}
    local node='' word option='' kind children i=1
    COMPREPLY=()
    # The words before the cursor: namespace and command words make the
    # path ($node); an option's value ("--name value", or "--name = value" as bash
    # splits "--name=value") is passed over.
    while (( i < COMP_CWORD )); do
        word=${COMP_WORDS[i]}
        if [[ $word == -* ]]; then
            if [[ ${COMP_WORDS[i+1]} == = ]]; then
                (( i += 3 ))
            elif _rivivodoz_value "$node" "$word" >/dev/null; then
                (( i += 2 ))
            else
                (( i += 1 ))
            fi
            continue
        fi
        [[ " $(_rivivodoz_children "$node") " == *" $word "* ]] && node=${node:+$node }$word
        (( i += 1 ))
    done
    if [[ $cur == = && $previous == -* ]]; then
        option=$previous cur=''
    elif [[ $previous == = ]]; then
        option=${COMP_WORDS[COMP_CWORD-2]}
    elif [[ $previous == -* ]]; then
        option=$previous
    fi
    if [[ -n $option ]] && kind=$(_rivivodoz_value "$node" "$option"); then
        case $kind in
            folders)
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
            files)
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
            words\ *) mapfile -t COMPREPLY < <(compgen -W "${kind#words }" -- "$cur") ;;
        esac
        return 0
    fi
    children=$(_rivivodoz_children "$node")
    if [[ $cur == -* || -z $children ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_rivivodoz_options "$node")" -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -W "$children" -- "$cur")
    fi
    return 0
}
complete -F _rivivodoz rivivodoz
)sh";

// zsh numbers words from 1 with the command first, hence i=2. "--name=value" stays one word, so
// compset strips the part up to "=" before completing the value.
const char kZshDriver[] = R"sh(
_rivivodoz() {
    local cur=${words[CURRENT]} previous=${words[CURRENT-1]}
    local node='' word option='' kind
    local -a entries names
    local -i i=2
    # The words before the cursor: namespace and command words make the
    # path ($node); the value of an option ("--name value") is passed over.
    while (( i < CURRENT )); do
        word=${words[i]}
        if [[ $word == -* ]]; then
            if [[ $word != *=* ]] && _rivivodoz_value "$node" "$word" >/dev/null; then
                (( i += 2 ))
            else
                (( i += 1 ))
            fi
            continue
        fi
        entries=(${(f)"$(_rivivodoz_children "$node")"})
        names=(${entries%%:*})
        (( ${names[(Ie)$word]} )) && node=${node:+$node }$word
        (( i += 1 ))
    done
    if [[ $cur == -*=* ]]; then
        option=${cur%%=*}
        compset -P '*='
    elif [[ $previous == -* ]]; then
        option=$previous
    fi
    if [[ -n $option ]] && kind=$(_rivivodoz_value "$node" "$option"); then
        case $kind in
            (folders) _files -/ ;;
            (files) _files ;;
            (words\ *) compadd -- ${=kind#words } ;;
        esac
        return
    fi
    entries=(${(f)"$(_rivivodoz_children "$node")"})
    if [[ $cur == -* ]] || (( ! $#entries )); then
        entries=(${(f)"$(_rivivodoz_options "$node")"})
        _describe -t options 'option' entries
    else
        _describe -t commands 'namespace or command' entries
    fi
}

_rivivodoz "$@"
)sh";

}  // namespace

// The table functions come first and the driver after, ending with the complete line that
// registers it.
void WriteBashCompletion(const Documented &documented, std::ostream &out) {
  const Tables tables = TablesOf(documented);
  out << "# bash completion for rivivodoz\n"
      << kHeader
      << "\n# The namespaces and commands under path $1 (\"\" at the top).\n"
         "_rivivodoz_children() {\n    case $1 in\n";
  // Each namespace path, "" for the top, maps to its children's names.
  for (const auto &[path, children] : tables.children)
    out << "        " << Quoted(path) << ") echo " << Names(children) << " ;;\n";
  out << "    esac\n}\n"
         "\n# The parameters of the command at path $1, and the global options.\n"
         "_rivivodoz_options() {\n    case $1 in\n";
  // A command with no parameters gets no arm, so only the global options that follow the case are
  // offered.
  for (const auto &[path, parameters] : tables.parameters)
    if (!parameters.empty()) out << "        " << Quoted(path) << ") echo " << Names(parameters) << " ;;\n";
  out << "    esac\n    echo " << Names(tables.globalOptions) << "\n}\n";
  WriteValueFunction(tables, false, out);
  out << kBashDriver;
}

void WriteZshCompletion(const Documented &documented, std::ostream &out) {
  const Tables tables = TablesOf(documented);
  out << "#compdef rivivodoz\n"
      << kHeader
      << "\n# The namespaces and commands under path $1 (\"\" at the top), as NAME:DESCRIPTION.\n"
         "_rivivodoz_children() {\n    case $1 in\n";
  // print -rl puts each NAME:DESCRIPTION on its own line, which the driver splits back with (f).
  for (const auto &[path, children] : tables.children)
    out << "        (" << Quoted(path) << ") print -rl --" << DescribedWords(children) << " ;;\n";
  out << "    esac\n}\n"
         "\n# The parameters of the command at path $1, and the global options, as NAME:DESCRIPTION.\n"
         "_rivivodoz_options() {\n    case $1 in\n";
  for (const auto &[path, parameters] : tables.parameters)
    if (!parameters.empty())
      out << "        (" << Quoted(path) << ") print -rl --" << DescribedWords(parameters) << " ;;\n";
  out << "    esac\n    print -rl --" << DescribedWords(tables.globalOptions) << "\n}\n";
  WriteValueFunction(tables, true, out);
  // The driver ends by calling _rivivodoz "$@", so it must follow every table function it uses.
  out << kZshDriver;
}

}  // namespace Rivivodoz::Docgen
