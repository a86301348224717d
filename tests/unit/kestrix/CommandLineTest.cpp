// Resolving words against the tree and checking parameters.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "TestTree.h"
#include "kestrix/CommandLine.h"

namespace KestrixTest {
namespace {

using Kestrix::AutoCli::Invocation;
using Kestrix::AutoCli::ParseCommandLine;
using Kestrix::AutoCli::UsageError;

// Writes the words as "[a] [b]", so empty words and words with spaces stay visible in the trace.
std::string Joined(const std::vector<std::string> &args) {
  std::string text;
  for (const std::string &arg : args) text += (text.empty() ? "" : " ") + ("[" + arg + "]");
  return text;
}

TEST(ParseCommandLine, AcceptsEachSpellingOfAParameter) {
  struct Case {
    std::vector<std::string> args;
    std::string parameter;
    std::string value;
  };
  // Each case gives the words, the parameter to read and the text expected back. "--name=value" is
  // split at the first '=' only, so "a=b" survives. An empty value is taken in both spellings, and
  // a flag given as --force or -f reads back as "true".
  const std::vector<Case> cases = {
      {{"vm", "create", "--name", "web"}, "name", "web"},
      {{"vm", "create", "--name=web"}, "name", "web"},
      {{"vm", "create", "-n", "web"}, "name", "web"},
      {{"vm", "create", "--name=a=b"}, "name", "a=b"},
      {{"vm", "create", "--name="}, "name", ""},
      {{"vm", "create", "--name", ""}, "name", ""},
      {{"vm", "create", "--name", "web", "--mac", "00:1a:2b:3c:4d:5e"}, "mac", "00:1a:2b:3c:4d:5e"},
      {{"vm", "create", "--force", "--name", "web"}, "force", "true"},
      {{"vm", "create", "--name", "web", "-f"}, "force", "true"},
      {{"vm", "create", "--name", "web", "--autostart", "no"}, "autostart", "no"},
      // A parameter that takes a value takes the next word, whatever it looks like.
      {{"vm", "create", "--name", "-h"}, "name", "-h"},
      {{"vm", "create", "-n", "--help"}, "name", "--help"},
      {{"vm", "create", "--name", "--force"}, "name", "--force"},
      {{"vm", "create", "--name", "web", "--memory", "-5"}, "memory", "-5"},
  };
  Tree tree;
  for (const Case &c : cases) {
    SCOPED_TRACE(Joined(c.args));
    // Parsing resolves the words to the command and gathers its parameters without running
    // anything, as the count checked after the loop shows.
    const Invocation invocation = ParseCommandLine(tree.root, c.args);
    EXPECT_EQ(invocation.node, tree.create);
    EXPECT_FALSE(invocation.help);
    ASSERT_TRUE(invocation.input->HasParameter(c.parameter));
    EXPECT_EQ(invocation.input->GetParameter(c.parameter), c.value);
  }
  EXPECT_EQ(tree.Executions(), 0);
}

TEST(ParseCommandLine, LeavesParametersNotGivenUnset) {
  Tree tree;
  // An omitted parameter is absent rather than empty: HasParameter is false, and GetParameter
  // throws std::invalid_argument.
  const Invocation invocation = ParseCommandLine(tree.root, {"vm", "create", "--name", "web"});
  EXPECT_FALSE(invocation.input->HasParameter("memory"));
  EXPECT_FALSE(invocation.input->IsFlagSet("force"));
  EXPECT_THROW(invocation.input->GetParameter("memory"), std::invalid_argument);
}

TEST(ParseCommandLine, AcceptsIntegersInEveryForm) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Decimal may carry a minus sign and leading zeros. Hex may be written 0x or 0X and is read as a
  // 64-bit pattern, so 0x8000000000000000 gives the minimum and 0xFFFFFFFFFFFFFFFF gives -1.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"0", 0},
      {"-5", -5},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0x7fffffffffffffff", kMax},
      {"0x8000000000000000", kMin},
      {"0xFFFFFFFFFFFFFFFF", -1},
  };
  Tree tree;
  for (const auto &[text, expected] : cases) {
    // Each value is tried as a separate word, in the "=" form, and after the short name -m.
    for (const std::vector<std::string> &spelling :
         std::vector<std::vector<std::string>>{{"--memory", text}, {"--memory=" + text}, {"-m", text}}) {
      std::vector<std::string> args = {"vm", "create", "--name", "web"};
      args.insert(args.end(), spelling.begin(), spelling.end());
      SCOPED_TRACE(Joined(args));
      const Invocation invocation = ParseCommandLine(tree.root, args);
      EXPECT_EQ(invocation.input->GetParameterInt("memory"), expected);
    }
  }
}

TEST(ParseCommandLine, AcceptsBooleansInAnyCase) {
  // true, yes and 1, and false, no and 0, are matched without regard to case.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"true", true},   {"TRUE", true},   {"True", true}, {"yes", true}, {"YeS", true}, {"1", true},
      {"false", false}, {"FaLsE", false}, {"no", false},  {"NO", false}, {"0", false},
  };
  Tree tree;
  for (const auto &[text, expected] : cases) {
    SCOPED_TRACE(text);
    const Invocation invocation = ParseCommandLine(tree.root, {"vm", "create", "--name", "web", "--autostart", text});
    EXPECT_EQ(invocation.input->GetParameterBool("autostart"), expected);
  }
}

TEST(ParseCommandLine, TakesGlobalOptionsBeforeAndAfterTheCommand) {
  Tree tree;
  // Global options may come before and after the command words. The last --formatter wins, json
  // over table. --format-param values gather in the order given, each split at its first '=', so
  // "header:VM=a=b" gives the key header:VM and the value a=b.
  const Invocation invocation = ParseCommandLine(
      tree.root, {"--formatter", "table", "--format-param=show-header=false", "vm", "create", "--name", "web",
                  "--format-param", "printf:VM.Id=%x", "--formatter=json", "--format-param", "header:VM=a=b"});
  EXPECT_EQ(invocation.node, tree.create);
  EXPECT_EQ(invocation.formatter, "json");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"show-header", "false"}, {"printf:VM.Id", "%x"}, {"header:VM", "a=b"}};
  EXPECT_EQ(invocation.formatParameters, expected);
  EXPECT_EQ(invocation.input->GetParameter("name"), "web");
}

TEST(ParseCommandLine, HelpSkipsParameterChecks) {
  Tree tree;
  struct Case {
    std::vector<std::string> args;
    NodePtr node;
  };
  // Any --help or -h gives help for the node the words reached, skipping checks for required
  // parameters, bad values and unknown parameters. In "--name -h --help", -h is taken as the value
  // of --name, and the later --help asks for help.
  const std::vector<Case> cases = {
      {{"--help"}, tree.root},
      {{"-h", "vm"}, tree.root->GetNamespaceNode("vm")},
      {{"vm", "snapshot", "--help"}, tree.root->GetNamespaceNode("vm")->GetNamespaceNode("snapshot")},
      {{"vm", "create", "--help"}, tree.create},                 // required --name missing
      {{"vm", "create", "--memory", "12k", "-h"}, tree.create},  // bad value after the command
      {{"vm", "create", "--bogus", "--help"}, tree.create},      // unknown parameter before it
      {{"vm", "create", "--name", "-h", "--help"}, tree.create},
      {{"vm", "--bogus", "-h"}, tree.root->GetNamespaceNode("vm")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const Invocation invocation = ParseCommandLine(tree.root, c.args);
    EXPECT_TRUE(invocation.help);
    EXPECT_EQ(invocation.node, c.node);
  }
}

TEST(ParseCommandLine, RefusalsExitWithUsageStatusAndNameTheFault) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // expected within the error stream
  };
  // integer ends the message for every refused integer. A value must be decimal with an optional
  // minus sign within the signed 64-bit range, or 0x with at least one hex digit within 64 bits.
  // So "+5", " 5", "1.5", "0x", "0xG", "-0x10", 2^63 in decimal and 0x10000000000000000 are all
  // refused.
  const std::string integer = " takes a 64-bit integer (decimal or 0x-hexadecimal), not ";
  // mac ends the message for a value that kMacRegex does not match as a whole. A group missing, a
  // group too many or a leading x are each refused. "-f" after --mac is taken as its value and
  // refused, not read as a flag.
  const std::string mac = std::string(": the value must match ") + kMacRegex;
  // Each case gives the words and a text that must appear in standard error. An unknown word gets
  // "did you mean" with close names, and "zzzzzz" has none, so its message ends right after the
  // quoted word. A namespace left without a following word lists its children. An unknown option
  // at a namespace adds what the namespace needs. Words after a command, including "-", "--" and
  // "", are unexpected arguments. Formatter names are matched exactly, so "Table" and "" are
  // refused with the known names listed.
  const std::vector<Case> cases = {
      // Words.
      {{"vm", "crate"}, "unknown namespace or command 'crate' under 'vm' (did you mean: create?)"},
      {{"vmm", "list"}, "unknown namespace or command 'vmm' (did you mean: vm?)"},
      {{"vm", "snap"}, "unknown namespace or command 'snap' under 'vm' (did you mean: snapshot?)"},
      {{"vm", "zzzzzz"}, "unknown namespace or command 'zzzzzz' under 'vm'\n"},
      {{"vm", "crate", "--help"}, "unknown namespace or command 'crate'"},
      {{"--formatter", "table"}, "the command line needs one of: vm, version, host"},
      {{"vm"}, "'vm' needs one of: list, snapshot, create"},
      {{"vm", "snapshot", "--name", "x"}, "unknown option '--name'; 'vm snapshot' needs one of: take"},
      {{"vm", "create", "extra", "--name", "web"}, "unexpected argument 'extra'"},
      {{"vm", "create", "--name", "web", "extra"}, "unexpected argument 'extra'"},
      {{"vm", "create", "--name", "web", "-"}, "unexpected argument '-'"},
      {{"vm", "create", "--name", "web", "--"}, "unexpected argument '--'"},
      // Parameters.
      {{"vm", "create", "--name", "web", "--nmae", "x"},
       "unknown parameter '--nmae' for 'vm create' (did you mean: --name, --mac?)"},
      {{"vm", "create", "--name", "web", "--mem=5"},
       "unknown parameter '--mem=5' for 'vm create' (did you mean: --memory?)"},
      {{"vm", "create", "--name", "web", "-q"}, "unknown parameter '-q' for 'vm create'"},
      {{"vm", "create", "--name", "web", "--name", "db"}, "parameter --name is given more than once"},
      {{"vm", "create", "-n", "web", "--name=db"}, "parameter --name is given more than once"},
      {{"vm", "create", "--name", "web", "-f", "--force"}, "parameter --force is given more than once"},
      {{"vm", "create"}, "missing required parameter --name for 'vm create'"},
      {{"vm", "create", "--memory", "5"}, "missing required parameter --name for 'vm create'"},
      {{"vm", "create", "--name"}, "parameter --name needs a value"},
      {{"vm", "create", "--name", "web", "--mac", "-f"}, "parameter --mac does not accept '-f'"},
      {{"vm", "create", "--name", "web", "--memory"}, "parameter --memory needs a value"},
      {{"vm", "create", "--name", "web", "--memory", "12k"}, "parameter --memory" + integer + "'12k'"},
      {{"vm", "create", "--name", "web", "--memory", ""}, "parameter --memory" + integer + "''"},
      {{"vm", "create", "--name", "web", "--memory", "+5"}, "parameter --memory" + integer + "'+5'"},
      {{"vm", "create", "--name", "web", "--memory", " 5"}, "parameter --memory" + integer + "' 5'"},
      {{"vm", "create", "--name", "web", "--memory", "1.5"}, "parameter --memory" + integer + "'1.5'"},
      {{"vm", "create", "--name", "web", "--memory", "0x"}, "parameter --memory" + integer + "'0x'"},
      {{"vm", "create", "--name", "web", "--memory", "0xG"}, "parameter --memory" + integer + "'0xG'"},
      {{"vm", "create", "--name", "web", "--memory", "-0x10"}, "parameter --memory" + integer + "'-0x10'"},
      {{"vm", "create", "--name", "web", "--memory", "9223372036854775808"},
       "parameter --memory" + integer + "'9223372036854775808'"},
      {{"vm", "create", "--name", "web", "--memory", "-9223372036854775809"},
       "parameter --memory" + integer + "'-9223372036854775809'"},
      {{"vm", "create", "--name", "web", "--memory", "18446744073709551616"},
       "parameter --memory" + integer + "'18446744073709551616'"},
      {{"vm", "create", "--name", "web", "-m", "0x10000000000000000"},
       "parameter --memory" + integer + "'0x10000000000000000'"},
      {{"vm", "create", "--name", "web", "--autostart", "maybe"},
       "parameter --autostart takes true/false, yes/no or 1/0, not 'maybe'"},
      {{"vm", "create", "--name", "web", "--autostart=on"},
       "parameter --autostart takes true/false, yes/no or 1/0, not 'on'"},
      {{"vm", "create", "--name", "web", "--autostart", "2"},
       "parameter --autostart takes true/false, yes/no or 1/0, not '2'"},
      {{"vm", "create", "--name", "web", "--mac", "00:1a:2b:3c:4d"},
       "parameter --mac does not accept '00:1a:2b:3c:4d'" + mac},
      {{"vm", "create", "--name", "web", "--mac", "00:1a:2b:3c:4d:5e:6f"},
       "parameter --mac does not accept '00:1a:2b:3c:4d:5e:6f'" + mac},
      {{"vm", "create", "--name", "web", "--mac", "x00:1a:2b:3c:4d:5e"},
       "parameter --mac does not accept 'x00:1a:2b:3c:4d:5e'" + mac},
      {{"vm", "create", "--name", std::string(4097, 'w')},
       "parameter --name takes at most 4096 bytes, not a value of 4097 bytes"},
      {{"vm", "create", "--name", "web", "--mac", "0" + std::string(40000, '0')},
       "parameter --mac takes at most 4096 bytes, not a value of 40001 bytes"},
      {{"vm", "create", "--name", "web", "--force=yes"}, "parameter --force is a flag and takes no value"},
      {{"vm", "create", "--name", "web", "--force="}, "parameter --force is a flag and takes no value"},
      {{"vm", "create", "--name", "web", "--force", "yes"}, "unexpected argument 'yes'"},
      // Global options.
      {{"--foo"}, "unknown option '--foo'\n"},
      {{"vm", "-x"}, "unknown option '-x'; 'vm' needs one of: list, snapshot, create\n"},
      {{"--formater=json", "vm", "list"}, "unknown option '--formater=json' (did you mean: --formatter?)"},
      {{"vm", "--hepl"}, "unknown option '--hepl' (did you mean: --help?); 'vm' needs one of"},
      {{""}, "unexpected argument ''"},
      {{"--formatter", "yaml", "vm", "list"},
       "unknown formatter 'yaml' (known: csv, json, keyvalue, openmetrics, simple, table, xml)"},
      {{"vm", "list", "--formatter=Table"},
       "unknown formatter 'Table' (known: csv, json, keyvalue, openmetrics, simple, table, xml)"},
      {{"vm", "list", "--formatter"}, "option --formatter needs a value"},
      {{"--formatter=", "vm", "list"},
       "unknown formatter '' (known: csv, json, keyvalue, openmetrics, simple, table, xml)"},
      {{"vm", "list", "--formatter", ""},
       "unknown formatter '' (known: csv, json, keyvalue, openmetrics, simple, table, xml)"},
      // No format shows a field twice.
      {{"vm", "list", "-o", "Name,Id,Name"}, "option --output names the field 'Name' more than once"},
      {{"--formatter", "table", "vm", "list", "-o", "Id, Id"}, "option --output names the field 'Id' more than once"},
      {{"vm", "list", "--format-param", "fields:VM=Id,Id"},
       "format parameter 'fields:VM' names the field 'Id' more than once"},
      {{"vm", "list", "--format-param"}, "option --format-param needs a value"},
      {{"vm", "list", "--format-param", "fields:VM"}, "option --format-param takes KEY=VALUE, not 'fields:VM'"},
      {{"vm", "list", "--format-param", "=Id"}, "option --format-param takes KEY=VALUE, not '=Id'"},
      {{"--format-param=", "vm", "list"}, "option --format-param takes KEY=VALUE, not ''"},
      {{"vm", "list", "--format-param", "printf:VM.Id=%s"}, "printf format '%s' is not an integer conversion"},
      {{"vm", "list", "--format-param", "printf:VM.Id=%f"}, "printf format '%f' is not an integer conversion"},
      {{"vm", "list", "--format-param", "printf:VM.Id=%*d"}, "printf format '%*d' is not an integer conversion"},
      {{"vm", "list", "--format-param", "printf:VM.Id=%n"}, "printf format '%n' is not an integer conversion"},
      {{"vm", "list", "--format-param", "printf:VM.Id=%d-%x"}, "printf format '%d-%x' has more than one conversion"},
      {{"vm", "list", "--format-param", "printf:VM.Id=Id"}, "printf format 'Id' has no conversion"},
      {{"vm", "list", "--format-param", "printf:VM.Id=100%%"}, "printf format '100%%' has no conversion"},
      {{"vm", "list", "--format-param", "printf:VM.Id=%1000d"}, "printf format '%1000d' is too wide"},
      {{"vm", "list", "--format-param", "printf:VM.Id=%.1000d"}, "printf format '%.1000d' is too wide"},
      {{"vm", "list", "--format-param", "foo=bar"},
       "unknown format parameter 'foo' (known: fields:RECORD, header:RECORD, labels:RECORD, printf:RECORD.FIELD, "
       "units:RECORD.FIELD, show-header, wrap-last)"},
      {{"vm", "list", "--format-param", "show-header=banana"},
       "format parameter show-header takes true or false, not 'banana'"},
      {{"vm", "list", "--format-param", "wrap-last=maybe"},
       "format parameter wrap-last takes true or false, not 'maybe'"},
      {{"vm", "list", "--format-param", "fields:Vm=Id"},
       "format parameter 'fields:Vm' names no record of this command (records: VM)"},
      {{"vm", "list", "--format-param", "header:Disk=%Id%"},
       "format parameter 'header:Disk' names no record of this command (records: VM)"},
      {{"vm", "list", "--format-param", "fields:VM=Id,Size"},
       "format parameter 'fields:VM' names no field 'Size' of VM (fields: Name, Id, Memory)"},
      {{"vm", "list", "--format-param", "units:VM.Size=Bytes"},
       "format parameter 'units:VM.Size' names no field 'Size' of VM (fields: Name, Id, Memory)"},
      {{"vm", "list", "--format-param", "printf:VM=%d"}, "format parameter 'printf:VM' needs printf:RECORD.FIELD"},
  };
  // The parameter cases: a parameter given twice in any spelling, such as -n then --name=db, is
  // refused. A missing --name is reported even beside other parameters. Values over 4096 bytes are
  // refused by size alone. The format cases: -o and fields: may not repeat a field, with spaces
  // around names ignored. printf formats need exactly one integer conversion, with no * and no %n
  // and a bounded width. fields: and units: must name records and fields of the command.
  for (const Case &c : cases) {
    SCOPED_TRACE(Joined(c.args));
    // A fresh tree for each case keeps each case's Executions count apart from earlier cases.
    Tree tree;
    const RunResult result = RunLine(tree.root, c.args);
    EXPECT_EQ(result.status, Kestrix::AutoCli::kExitUsage);
    // The expected text need only appear somewhere in standard error. A case ending in "\n" thus
    // also checks that nothing follows the word.
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    // One line, prefixed with the program name; nothing ran, nothing printed.
    EXPECT_EQ(result.err.rfind("prog: ", 0), 0u) << result.err;
    // The first line feed must be the last byte, so the refusal is exactly one line.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(tree.Executions(), 0);
  }
}

// Called directly, ParseCommandLine shows the refusal as a thrown UsageError. Its what() is the
// bare message, without the "prog: " prefix or the line feed seen through RunLine.
TEST(ParseCommandLine, ThrowsUsageErrorWithoutRunning) {
  Tree tree;
  try {
    ParseCommandLine(tree.root, {"vm", "create", "--name", "web", "--memory", "x"});
    FAIL() << "no UsageError";
  } catch (const UsageError &error) {
    EXPECT_STREQ(error.what(), "parameter --memory takes a 64-bit integer (decimal or 0x-hexadecimal), not 'x'");
  }
}

TEST(ParseCommandLine, RefusesAnIntegerOutsideItsDeclaredRange) {
  // SetIntegerRange bounds the parsed value to 0..UINT32_MAX here. "0xffffffffffffffff" parses as
  // -1 and is refused as below 0. A refusal quotes the text as given, and an accepted value reads
  // back as its original text, so "0xffffffff" stays hex.
  const std::string range = "parameter --cpu takes an integer from 0 to 4294967295, not ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0", ""},
      {"4294967295", ""},
      {"0xffffffff", ""},
      {"4294967296", range + "'4294967296'"},
      {"0x100000007", range + "'0x100000007'"},
      {"-1", range + "'-1'"},
      {"0xffffffffffffffff", range + "'0xffffffffffffffff'"},
  };
  for (const auto &[value, refusal] : cases) {
    SCOPED_TRACE(value);
    Tree tree;
    // The cpu parameter is added to vm list in a fresh tree for each case, so the range holds only
    // within that case.
    auto cpu = Parameter("cpu", ParameterType::Integer, "c", "CPU.");
    cpu->SetIntegerRange(0, UINT32_MAX);
    tree.list->Add(cpu);
    // An empty refusal means the value must be accepted. Otherwise the UsageError text must equal
    // it exactly.
    try {
      const Invocation invocation = ParseCommandLine(tree.root, {"vm", "list", "--cpu", value});
      EXPECT_EQ(refusal, "");
      EXPECT_EQ(invocation.input->GetParameter("cpu"), value);
    } catch (const UsageError &error) {
      EXPECT_EQ(error.what(), refusal);
    }
  }
}

TEST(ParseCommandLine, MessagesShowLongOrControlTextShortAndEscaped) {
  Tree tree;
  struct Case {
    std::string word;
    std::string shown;
  };
  // A word over 64 bytes shows as its first 64 bytes, "..." and its total size. The cut backs off
  // to a character start: 63 x's, a two-byte character and 10 x's make 75 bytes, of which only the
  // 63 x's show. Control bytes, and bytes that form no character, are written as \x and two hex
  // digits.
  const std::vector<Case> cases = {
      {std::string(131072, 'x'), "'" + std::string(64, 'x') + "... (131072 bytes)'"},
      // Cut at a character boundary: the 64th byte would split "\xc3\xa9".
      {std::string(63, 'x') + "\xc3\xa9" + std::string(10, 'x'), "'" + std::string(63, 'x') + "... (75 bytes)'"},
      {"cr\x1b]0;owned\x07\xff", "'cr\\x1b]0;owned\\x07\\xff'"},
  };
  for (const Case &c : cases) {
    try {
      // An unknown word under vm goes through this quoting in the refusal message.
      ParseCommandLine(tree.root, {"vm", c.word});
      FAIL() << "no UsageError";
    } catch (const UsageError &error) {
      EXPECT_EQ(std::string(error.what()), "unknown namespace or command " + c.shown + " under 'vm'");
    }
  }
}

// The pattern must match the whole text. "ab" is accepted though the alternative "a" comes first,
// while "abc" and the empty text are refused.
TEST(ParameterConstraint, MatchesTheWholeText) {
  auto constraint = Kestrix::CallSpec::ParameterConstraint::New(Kestrix::CallSpec::ParameterConstraintType::Regex);
  constraint->SetStringRegex("a|ab");
  EXPECT_TRUE(constraint->Accepts("a"));
  EXPECT_TRUE(constraint->Accepts("ab"));  // the longer alternative must be tried
  EXPECT_FALSE(constraint->Accepts("abc"));
  EXPECT_FALSE(constraint->Accepts("b"));
  EXPECT_FALSE(constraint->Accepts(""));
}

// The matcher must not recurse per character: a megabyte of text is matched,
// or refused, in bounded stack.
TEST(ParameterConstraint, MatchesVeryLongTextWithoutExhaustingTheStack) {
  auto constraint = Kestrix::CallSpec::ParameterConstraint::New(Kestrix::CallSpec::ParameterConstraintType::Regex);
  constraint->SetStringRegex("0x[0-9a-fA-F]+");
  // 1 << 20 zeros after "0x" make about a megabyte. One trailing "g" must fail the whole match.
  const std::string zeros(1 << 20, '0');
  EXPECT_TRUE(constraint->Accepts("0x" + zeros));
  EXPECT_FALSE(constraint->Accepts("0x" + zeros + "g"));
  // The explicit length of 5 keeps the NUL byte and the "g" inside the text being matched.
  EXPECT_FALSE(constraint->Accepts(std::string("0x1\0g", 5)));  // the match does not stop at a NUL byte
  // A megabyte of 'a' with no c can never match "(a|b)*c". The refusal must come back without
  // running out of stack.
  constraint->SetStringRegex("(a|b)*c");
  EXPECT_FALSE(constraint->Accepts(std::string(1 << 20, 'a')));
}

}  // namespace
}  // namespace KestrixTest
