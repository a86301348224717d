// Executing a command: failures, exit statuses, streams and rendering choice.

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <streambuf>

#include "TestTree.h"
#include "kestrix/MetaObj.h"

namespace KestrixTest {
namespace {

using Kestrix::AutoCli::kExitCommandFailed;
using Kestrix::AutoCli::kExitOutputFailed;
using Kestrix::AutoCli::kExitSuccess;
using Kestrix::AutoCli::kExitUsage;
using Kestrix::MetaObj::MetaStruct;

// Each case leaves the body by a different route: a std::exception after a result was set, a
// missing parameter read through Input, and a thrown int. Execute has to absorb all three, drop
// the root object and leave exactly one "Internal error: " message, which reads "unknown
// exception" when the thrown value carries no text.
TEST(Execute, TurnsAnEscapingExceptionIntoOneErrorAndDropsTheResult) {
  const std::vector<std::pair<TestCommand::Body, std::string>> cases = {
      {[](const Input &, Output &output) {
         output.SetRootObject(WebVm());
         throw std::runtime_error("disk vanished");
       },
       "Internal error: disk vanished"},
      {[](const Input &input, Output &) { input.GetParameter("absent"); },
       "Internal error: parameter 'absent' was not given"},
      {[](const Input &, Output &output) {
         output.SetRootObject(WebVm());
         throw 42;
       },
       "Internal error: unknown exception"},
  };
  // The expected message doubles as the trace label, so a failing case names itself by its own
  // text.
  for (const auto &[body, message] : cases) {
    SCOPED_TRACE(message);
    auto command = TestCommand::New("Fails.", body);
    const auto output = Output::New();
    EXPECT_NO_THROW(command->Execute(Input::New(), output));
    EXPECT_EQ(output->GetRootObject(), nullptr);
    EXPECT_EQ(output->GetErrorMessages(), std::vector<std::string>{message});
  }
}

// The rows show the mapping. Any error message makes the status kExitCommandFailed, even when the
// result was printed. An escaping exception drops the result, and so does a UsageError, which
// alone yields kExitUsage. Both reach stderr without the "prog:" prefix.
TEST(RunCommandLine, ExitStatusFollowsTheCommandsErrors) {
  struct Case {
    const char *what;
    TestCommand::Body body;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"result only", [](const Input &, Output &output) { output.SetRootObject(WebVm()); }, kExitSuccess,
       "Name: web\nId: 42\nMemory: 2048\n", ""},
      {"nothing at all", [](const Input &, Output &) {}, kExitSuccess, "", ""},
      {"error only", [](const Input &, Output &output) { output.AddErrorMessage("Unable to reach the host."); },
       kExitCommandFailed, "", "Unable to reach the host.\n"},
      {"result and errors",
       [](const Input &, Output &output) {
         output.SetRootObject(WebVm());
         output.AddErrorMessage("first");
         output.AddErrorMessage("second");
       },
       kExitCommandFailed, "Name: web\nId: 42\nMemory: 2048\n", "first\nsecond\n"},
      {"exception",
       [](const Input &, Output &output) {
         output.SetRootObject(WebVm());
         throw std::logic_error("bad state");
       },
       kExitCommandFailed, "", "Internal error: bad state\n"},
      // What only the command can tell of its command line: refused as the
      // framework refuses one, in the command's own words.
      {"command line refused by the command",
       [](const Input &, Output &output) {
         output.SetRootObject(WebVm());
         throw Kestrix::AutoCli::UsageError("You must name one of the machines");
       },
       kExitUsage, "", "You must name one of the machines\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    tree.show->body = c.body;
    // Each row gets a fresh Tree, so the execution count of 1 belongs to that row alone and also
    // holds for bodies that throw.
    const RunResult result = RunLine(tree.root, {"host", "show"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(tree.show->executions, 1);
  }
}

TEST(RunCommandLine, HandsTheCheckedParametersToTheCommand) {
  Tree tree;
  // The body copies each value into a record exactly as the command sees it, so the JSON shows the
  // parsing: "-m 0x10" reaches GetParameterInt as 16, "--autostart=YES" reads as true, the flag
  // force that was not given reads false, and mac counts as absent.
  tree.create->body = [](const Input &input, Output &output) {
    auto record = MetaStruct::New("Created");
    record->SetField("Name", input.GetParameter("name"));
    record->SetField("Memory", input.GetParameterInt("memory"));
    record->SetField("Autostart", input.GetParameterBool("autostart"));
    record->SetField("Force", input.IsFlagSet("force"));
    record->SetField("Mac", input.HasParameter("mac"));
    output.SetRootObject(record);
  };
  // Short and long names, a value attached with "=" and the program-wide --formatter are mixed
  // after the command path.
  const RunResult result =
      RunLine(tree.root, {"vm", "create", "-m", "0x10", "--autostart=YES", "--name", "web", "--formatter", "json"});
  EXPECT_EQ(result.status, kExitSuccess);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "{\n"
            "  \"Name\": \"web\",\n"
            "  \"Memory\": 16,\n"
            "  \"Autostart\": true,\n"
            "  \"Force\": false,\n"
            "  \"Mac\": false\n"
            "}\n");
}

// Traced: the defaults give a table of Name and Id, with Id printed by "%#x", so 42 shows as 0x2a.
// Case 2 swaps in the fields Memory,Name and the simple formatter, and the default MiB unit still
// applies, giving "2048 MiB". Case 3 replaces the printf with "%05d" for 00042, and
// show-header=false drops the header and the rule. In case 4 the JSON holds all three fields with
// raw numbers.
TEST(RunCommandLine, UserHintsOverrideTheCommandsDefaults) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"host", "show"}, "Name  Id\n----  ----\nweb   0x2a\n"},
      // A field outside the default list, and the default formatter replaced.
      {{"host", "show", "--format-param", "fields:VM=Memory,Name", "--formatter", "simple"},
       "Memory: 2048 MiB\nName: web\n"},
      {{"host", "show", "--format-param", "printf:VM.Id=%05d", "--format-param", "show-header=false"}, "web  00042\n"},
      {{"--formatter=json", "host", "show"}, "{\n  \"Name\": \"web\",\n  \"Id\": 42,\n  \"Memory\": 2048\n}\n"},
  };
  for (const Case &c : cases) {
    // The last argument, such as "simple" or "show", serves only to label a failure.
    SCOPED_TRACE(c.args.back());
    Tree tree;
    // The defaults are set again on each pass because each case builds a new Tree.
    tree.show->SetDefaultOutputFormatter("table");
    tree.show->SetDefaultOutputParameter("fields:VM", "Id");
    tree.show->SetDefaultOutputParameter("printf:VM.Id", "%#x");
    tree.show->SetDefaultOutputParameter("units:VM.Memory", "MiB");
    tree.show->SetDefaultOutputParameter("fields:VM", "Name,Id");  // replaces, keeps its place
    tree.show->body = [](const Input &, Output &output) { output.SetRootObject(WebVm()); };
    const RunResult result = RunLine(tree.root, c.args);
    EXPECT_EQ(result.status, kExitSuccess);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

// -o chooses the fields of the command's record, in its order, in every
// format; "help" lists them; an unknown field is a refused command line.
TEST(RunCommandLine, OutputChoosesFieldsInEveryFormat) {
  // One tree serves every case, so the show command's count grows across the loop.
  Tree tree;
  tree.show->body = [](const Input &, Output &output) { output.SetRootObject(WebVm()); };
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"host", "show", "-o", "Memory,Name"}, "Memory: 2048\nName: web\n"},
      {{"host", "show", "-o", "Memory, Name"}, "Memory: 2048\nName: web\n"},  // written as fields: is
      {{"--formatter", "table", "host", "show", "--output=Name"}, "Name\n----\nweb\n"},
      {{"--formatter", "json", "-o", "Memory,Name", "host", "show"},
       "{\n  \"Memory\": 2048,\n  \"Name\": \"web\"\n}\n"},
      {{"--formatter", "csv", "host", "show", "-o", "Id"}, "Id\n42\n"},
      {{"--formatter", "keyvalue", "host", "show", "-o", "Id"}, "VM.Id.integer=42\n"},
      {{"host", "show", "-o", "help"}, "Name\nId\nMemory\n"},
  };
  for (const auto &[args, out] : cases) {
    const RunResult result = RunLine(tree.root, args);
    EXPECT_EQ(result.status, kExitSuccess) << result.err;
    EXPECT_EQ(result.out, out);
  }
  EXPECT_EQ(tree.show->executions, 6);  // not for help
  // A field the VM record lacks is refused with usage status, and the message lists the fields -o
  // accepts, in record order.
  const RunResult unknown = RunLine(tree.root, {"host", "show", "-o", "Name,Size"});
  EXPECT_EQ(unknown.status, kExitUsage);
  EXPECT_EQ(unknown.err,
            "prog: option --output: VM has no field 'Size' (fields: Name, Id, Memory; -o help lists them)\n");
}

// -o help lists the fields -o can choose, those of the result's own record,
// with what their column table says of them; the command does not run.
TEST(RunCommandLine, OutputHelpDescribesTheFieldsItLists) {
  const auto root = DiskTree();
  const RunResult result = RunLine(root, {"disk", "list", "-o", "help"});
  EXPECT_EQ(result.status, kExitSuccess);
  // The name column is 12 wide ("Path" plus eight spaces). The firmware field's name is longer
  // than that, so its description starts on the next line, indented to the same 12 columns, and
  // wraps there. The hidden field is still listed.
  EXPECT_EQ(result.out,
            "Path        Device node of the disk.\n"
            "Size        Capacity. In Bytes.\n"
            "Physical Location Reported By Firmware\n"
            "            Where the firmware says the disk sits: the numbers of the bus, port\n"
            "            and slot that lead to it, as the firmware's own tables give them.\n"
            "Partitions  The partitions of the disk.\n");
  EXPECT_EQ(result.err, "");
}

// With a machine format, -o help is a document of that format: the list of
// the fields, each with its name, type and meaning.
TEST(RunCommandLine, OutputHelpInAMachineFormatIsADocumentOfIt) {
  const auto root = DiskTree();
  const std::pair<std::string, std::string> cases[] = {
      {"json",
       "[\n"
       "  {\n"
       "    \"name\": \"Path\",\n"
       "    \"type\": \"string\",\n"
       "    \"description\": \"Device node of the disk.\"\n"
       "  },\n"
       "  {\n"
       "    \"name\": \"Size\",\n"
       "    \"type\": \"integer\",\n"
       "    \"description\": \"Capacity. In Bytes.\"\n"
       "  },\n"
       "  {\n"
       "    \"name\": \"Physical Location Reported By Firmware\",\n"
       "    \"type\": \"string\",\n"
       "    \"description\": \"Where the firmware says the disk sits: the numbers of the bus, port and slot that "
       "lead to it, as the firmware's own tables give them.\"\n"
       "  },\n"
       "  {\n"
       "    \"name\": \"Partitions\",\n"
       "    \"type\": \"list\",\n"
       "    \"description\": \"The partitions of the disk.\"\n"
       "  }\n"
       "]\n"},
      {"csv",
       "name,type,description\n"
       "Path,string,Device node of the disk.\n"
       "Size,integer,Capacity. In Bytes.\n"
       "Physical Location Reported By Firmware,string,\"Where the firmware says the disk sits: the numbers of the "
       "bus, port and slot that lead to it, as the firmware's own tables give them.\"\n"
       "Partitions,list,The partitions of the disk.\n"},
  };
  // In JSON each field becomes an object holding name, type and description. In CSV only the
  // description that contains commas is quoted.
  for (const auto &[formatter, out] : cases) {
    SCOPED_TRACE(formatter);
    const RunResult result = RunLine(root, {"--formatter", formatter, "disk", "list", "-o", "help"});
    EXPECT_EQ(result.status, kExitSuccess);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, "");
  }
}

// A command whose one-field table wraps its last column by default.
struct WrappingTableTree : Tree {
  // wrap-last is only a default of the command here; the next tests show when it applies.
  WrappingTableTree() {
    show->SetDefaultOutputFormatter("table");
    show->SetDefaultOutputParameter("wrap-last", "true");
    show->body = [](const Input &, Output &output) {
      auto record = MetaStruct::New("R");
      record->SetField("Text", "one two three four");
      output.SetRootObject(record);
    };
  }
};

TEST(RunCommandLine, PassesTheTerminalWidthToTheRenderer) {
  WrappingTableTree tree;
  // At width 12 the last column wraps into "one two" and "three four", under a rule of 12 dashes.
  // Width 0 means the output is not a terminal, so the text stays whole and the rule matches its
  // 18 characters.
  EXPECT_EQ(RunLine(tree.root, {"host", "show"}, 12).out, "Text\n------------\none two\nthree four\n");
  EXPECT_EQ(RunLine(tree.root, {"host", "show"}, 0).out, "Text\n------------------\none two three four\n");
}

TEST(RunCommandLine, PipedOutputWrapsOnlyWhenTheCommandLineAsksForIt) {
  WrappingTableTree tree;
  // target pairs whether the output is a terminal with its width. With the previous test, the
  // cases show that the command's default wrap-last wraps a terminal but not a pipe, while
  // wrap-last from the command line decides in both. With width 0 the limit is 80 columns, which
  // the 18-character text fits.
  struct Case {
    std::vector<std::string> args;
    Kestrix::AutoCli::OutputTarget target;
    std::string out;
  };
  const std::string wrapped = "Text\n------------\none two\nthree four\n";
  const std::string whole = "Text\n------------------\none two three four\n";
  const std::vector<Case> cases = {
      {{"host", "show"}, {false, 12}, whole},  // COLUMNS alone does not wrap a pipe
      {{"host", "show", "--format-param", "wrap-last=true"}, {false, 12}, wrapped},
      {{"host", "show", "--format-param", "wrap-last=false"}, {true, 12}, whole},
      {{"host", "show", "--format-param", "wrap-last=yes"}, {false, 0}, whole},  // fits 80 columns
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back() + (c.target.terminal ? " on a terminal" : " piped"));
    std::ostringstream out, err;
    // RunCommandLine is called directly because RunLine ties the terminal flag to a nonzero width
    // and cannot describe a pipe that is 12 wide.
    EXPECT_EQ(Kestrix::AutoCli::RunCommandLine(tree.root, c.args, "prog", out, err, c.target), kExitSuccess);
    EXPECT_EQ(out.str(), c.out);
  }
}

// The same three records reach the formatter either as one whole list or one by one through
// AddItem under an empty list root, and the text must match byte for byte. A weak_ptr tells
// whether anything still owns the first record once the loop ends; the expected flag for each
// formatter says which case holds.
TEST(RunCommandLine, ItemsHandedOverOneByOneRenderAsTheWholeListAndAreNotKeptWhereTheRendererAllows) {
  using Kestrix::MetaObj::MetaList;
  using Kestrix::MetaObj::MetaType;
  const auto makeList = [] { return MetaList::New(MetaType::Struct, WebVm()); };
  // Whether the first record was still alive when the last was handed over.
  bool firstKept = false;
  // firstKept is captured by reference and set while the second RunLine of each pass runs this
  // body.
  const TestCommand::Body oneByOne = [&](const Input &, Output &output) {
    output.SetRootObject(makeList());
    std::weak_ptr<MetaStruct> first;
    for (int i = 0; i < 3; ++i) {
      auto record = WebVm();
      record->SetField("Id", i);
      if (i == 0) first = record;
      output.AddItem(std::move(record));
    }
    // The local record has already been moved into AddItem by now, so only an owner elsewhere can
    // keep it alive.
    firstKept = !first.expired();
  };
  const TestCommand::Body whole = [&](const Input &, Output &output) {
    auto list = makeList();
    for (int i = 0; i < 3; ++i) {
      auto record = WebVm();
      record->SetField("Id", i);
      list->Add(record);
    }
    output.SetRootObject(list);
  };
  for (const auto &[formatter, kept] :
       std::vector<std::pair<std::string, bool>>{{"simple", false}, {"table", true}, {"json", true}, {"csv", true}}) {
    SCOPED_TRACE(formatter);
    Tree tree;
    tree.show->body = whole;
    // The list built whole is rendered first, giving the reference text for the same formatter.
    const RunResult expected = RunLine(tree.root, {"host", "show", "--formatter", formatter});
    tree.show->body = oneByOne;
    const RunResult result = RunLine(tree.root, {"host", "show", "--formatter", formatter});
    EXPECT_EQ(result.status, kExitSuccess);
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(firstKept, kept);
  }
}

// With no root object, AddItem throws logic_error. Under a list of strings, a VM record throws
// invalid_argument before the item writer is reached, so nothing is written and ItemsWritten stays
// false.
TEST(Output, AddItemNeedsAListRootAndAnItemOfItsKind) {
  const auto output = Output::New();
  EXPECT_THROW(output->AddItem(WebVm()), std::logic_error);
  output->SetRootObject(Kestrix::MetaObj::MetaList::New(Kestrix::MetaObj::MetaType::String));
  std::vector<std::string> written;
  output->SetItemWriter([&](const Kestrix::MetaObj::MetaObject &) { written.push_back("item"); });
  EXPECT_THROW(output->AddItem(WebVm()), std::invalid_argument);
  EXPECT_TRUE(written.empty());
  EXPECT_FALSE(output->ItemsWritten());
}

// A stream whose every write fails as a full disk does.
class FullBuffer final : public std::streambuf {
 protected:
  // Single-character and bulk writes both fail and both set errno to ENOSPC; the expected "No
  // space left on device" is the standard text for that code.
  int_type overflow(int_type) override {
    errno = ENOSPC;
    return traits_type::eof();
  }
  std::streamsize xsputn(const char *, std::streamsize) override {
    errno = ENOSPC;
    return 0;
  }
};

TEST(RunCommandLine, AFailedWriteOfTheOutputIsAnError) {
  // Both the command's result and the --help text must turn a failed write into kExitOutputFailed,
  // with the reason on err.
  for (const std::vector<std::string> &args : {std::vector<std::string>{"host", "show"}, {"host", "--help"}}) {
    SCOPED_TRACE(args.back());
    Tree tree;
    tree.show->body = [](const Input &, Output &output) { output.SetRootObject(WebVm()); };
    FullBuffer full;
    std::ostream out(&full);
    std::ostringstream err;
    // An empty target is the default OutputTarget.
    EXPECT_EQ(Kestrix::AutoCli::RunCommandLine(tree.root, args, "prog", out, err, {}), kExitOutputFailed);
    EXPECT_EQ(err.str(), "prog: write error: No space left on device\n");
  }
}

TEST(RunCommandLine, EscapesControlCharactersInErrorMessages) {
  Tree tree;
  // The message carries an escape sequence and a BEL. On stderr they come out as the literal text
  // \x1b and \x07, so the raw bytes never reach the terminal.
  tree.show->body = [](const Input &, Output &output) { output.AddErrorMessage("Cannot read \x1b]0;owned\x07: gone"); };
  const RunResult result = RunLine(tree.root, {"host", "show"});
  EXPECT_EQ(result.status, kExitCommandFailed);
  EXPECT_EQ(result.err, "Cannot read \\x1b]0;owned\\x07: gone\n");
}

TEST(RunCommandLine, RefusesABadDefaultRenderingBeforeRunning) {
  Tree tree;
  // "%s" as the default printf for an integer field is refused with usage status before the body
  // runs.
  tree.show->SetDefaultOutputParameter("printf:VM.Id", "%s");
  RunResult result = RunLine(tree.root, {"host", "show"});
  EXPECT_EQ(result.status, kExitUsage);
  EXPECT_EQ(result.err, "prog: printf format '%s' is not an integer conversion\n");
  // The user's hint replaces the bad default.
  result = RunLine(tree.root, {"host", "show", "--format-param", "printf:VM.Id=%d"});
  EXPECT_EQ(result.status, kExitSuccess);

  // An unknown default formatter is refused even with a valid hint, and the message lists the
  // known formatters. Only the run with the hint in between executed, hence one execution.
  tree.show->SetDefaultOutputFormatter("yaml");
  result = RunLine(tree.root, {"host", "show", "--format-param", "printf:VM.Id=%d"});
  EXPECT_EQ(result.status, kExitUsage);
  EXPECT_EQ(result.err,
            "prog: unknown formatter 'yaml' (known: csv, json, keyvalue, openmetrics, simple, table, xml)\n");
  EXPECT_EQ(tree.show->executions, 1);
}

}  // namespace
}  // namespace KestrixTest

namespace KestrixTest {
namespace {

TEST(RunCommandLine, AFaultInTheCommandsOwnDeclarationsIsReportedNotThrown) {
  Tree tree;
  // "([" does not compile as a pattern. Once --filter is given, the fault surfaces as a reported
  // internal error with kExitCommandFailed, and no command runs.
  tree.list->Add(Parameter("filter", ParameterType::Text, "", "Broken pattern.", false, "(["));
  const RunResult result = RunLine(tree.root, {"vm", "list", "--filter", "x"});
  EXPECT_EQ(result.status, kExitCommandFailed);
  EXPECT_EQ(result.out, "");
  // rfind at position 0 equals 0 only when err starts with the prefix.
  EXPECT_EQ(result.err.rfind("prog: internal error: ", 0), 0u) << result.err;
  EXPECT_EQ(tree.Executions(), 0);
}

TEST(RunCommandLine, AnEmptyCommandLineShowsTheTopHelpAndIsRefused) {
  Tree tree;
  std::ostringstream help;
  // WriteHelp's own text is the reference: an empty command line must write exactly that to err.
  Kestrix::AutoCli::WriteHelp(*tree.root, "prog", help);
  const RunResult result = RunLine(tree.root, {});
  EXPECT_EQ(result.status, kExitUsage);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, help.str());
}

// The program's options: --root (a value, applied before the command runs)
// and --about (answers alone).
class ProgramOptions : public ::testing::Test {
 protected:
  // Each ProgramOption gives a name, a value placeholder (shown as "<dir>" in help), a
  // description, an applier taking the value and its source, an answering writer, and an
  // environment variable. --root only applies a value and --about only answers.
  std::vector<Kestrix::AutoCli::ProgramOption> Options() {
    return {{"--root", "dir", "Use another root.",
             [this](const std::string &value, const std::string &source) {
               // source names where the value came from, so the refusal reads "option --root: ..."
               // for the option and "PROG_ROOT: ..." for the variable.
               if (value == "bad") throw Kestrix::AutoCli::UsageError(source + ": 'bad' is not a folder");
               // Each applied value is tagged with whether any command had run yet, so tests can
               // check the order.
               applied.push_back(value + (tree.Executions() ? " after" : " before"));
             },
             nullptr, "PROG_ROOT"},
            {"--about", "", "Tell about the program.", nullptr, [](std::ostream &out) { out << "prog 1.0\n"; }}};
  }
  RunResult Run(const std::vector<std::string> &args) { return RunLine(tree.root, args, 0, options); }

  Tree tree;
  std::vector<std::string> applied;
  // Declared after tree and applied, so it is built after them; the lambda captures this and only
  // reads both when called.
  const std::vector<Kestrix::AutoCli::ProgramOption> options = Options();
};

TEST_F(ProgramOptions, AreAppliedBeforeTheCommandRuns) {
  // --root appears before the command path and again after it. Both values are applied in order,
  // and both before the single execution.
  EXPECT_EQ(Run({"--root", "/a", "vm", "list", "--root=/b"}).status, kExitSuccess);
  EXPECT_EQ(applied, (std::vector<std::string>{"/a before", "/b before"}));
  EXPECT_EQ(tree.list->executions, 1);
}

TEST_F(ProgramOptions, AnAnsweringOptionNeedsNoCommand) {
  // --about answers at the top level, after a namespace, after a command whose required --name is
  // missing, and after --root; no command runs in any of these.
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"--about"}, {"vm", "--about"}, {"vm", "create", "--about"}, {"--root", "/a", "--about"}}) {
    SCOPED_TRACE(args.front());
    const RunResult result = Run(args);
    EXPECT_EQ(result.status, kExitSuccess);
    EXPECT_EQ(result.out, "prog 1.0\n");
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(tree.Executions(), 0);
}

TEST_F(ProgramOptions, RefusalsNameTheOption) {
  // Traced rows: --about does not spare an unknown command parameter from refusal, and a
  // misspelled program option gets a suggestion.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--root", "bad", "vm", "list"}, "prog: option --root: 'bad' is not a folder\n"},
      {{"vm", "list", "--root"}, "prog: option --root needs a value\n"},
      {{"--about=yes"}, "prog: option --about takes no value\n"},
      {{"--about", "vm", "create", "--bogus"}, "prog: unknown parameter '--bogus' for 'vm create'\n"},
      {{"--rot", "/a", "vm", "list"}, "prog: unknown option '--rot' (did you mean: --root?)\n"},
  };
  for (const auto &[args, message] : cases) {
    const RunResult result = Run(args);
    EXPECT_EQ(result.status, kExitUsage) << message;
    EXPECT_EQ(result.err, message);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(tree.Executions(), 0);
}

// A setting stands in for its option when the option is not given, and a
// wrong one is refused as the option would be.
TEST_F(ProgramOptions, TheirSettingsAreAppliedAndRefusedAsTheyAre) {
  // setenv and unsetenv are POSIX calls; the final 1 overwrites any earlier value.
  setenv("PROG_ROOT", "/env", 1);
  EXPECT_EQ(Run({"vm", "list"}).status, kExitSuccess);
  EXPECT_EQ(applied, std::vector<std::string>{"/env before"});
  applied.clear();
  EXPECT_EQ(Run({"--root", "/a", "vm", "list"}).status, kExitSuccess);
  EXPECT_EQ(applied.size(), 1u);  // the option wins
  EXPECT_EQ(applied.front().rfind("/a ", 0), 0u);
  setenv("PROG_ROOT", "bad", 1);
  // A bad value from PROG_ROOT is refused with the variable's name as source, and list does not
  // run.
  const RunResult refused = Run({"vm", "list"});
  setenv("PROG_ROOT", "", 1);
  EXPECT_EQ(Run({"vm", "list"}).status, kExitSuccess);  // empty counts as unset
  // The variable is removed before the last checks so that later tests in this process start
  // without it.
  unsetenv("PROG_ROOT");
  EXPECT_EQ(applied.size(), 1u);
  EXPECT_EQ(refused.status, kExitUsage);
  EXPECT_EQ(refused.err, "prog: PROG_ROOT: 'bad' is not a folder\n");
  // Three runs executed list: the one using the variable, the one with --root, and the one with an
  // empty variable; the refused run did not.
  EXPECT_EQ(tree.list->executions, 3);
}

TEST_F(ProgramOptions, HelpListsThemAfterTheFrameworksOwnAndWinsOverThem) {
  // --help wins, so "bad" is never handed to --root: nothing is refused and applied stays empty.
  const RunResult result = Run({"--root", "bad", "--help"});
  EXPECT_EQ(result.status, kExitSuccess);
  EXPECT_TRUE(applied.empty());
  EXPECT_NE(result.out.find("  -h, --help                    Show help for the namespace or command given before it.\n"
                            "  --root=<dir>                  Use another root.\n"
                            "  --about                       Tell about the program.\n"),
            std::string::npos)
      << result.out;
}

}  // namespace
}  // namespace KestrixTest
