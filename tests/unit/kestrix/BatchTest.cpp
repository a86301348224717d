// Batches: the command lines of a file run in one process, in every format.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "TestTree.h"
#include "kestrix/Formatter.h"
#include "kestrix/MetaObj.h"
#include "tarselbase/Format.h"

namespace KestrixTest {
namespace {

using Kestrix::AutoCli::kExitCommandFailed;
using Kestrix::AutoCli::kExitSuccess;
using Kestrix::AutoCli::kExitUsage;
using Kestrix::MetaObj::MetaStruct;

// The tree's commands: "host show" gives a record, "vm list" fails, "vm
// create" gives the name and flag it was given.
struct BatchTree : Tree {
  // Each body gives a different outcome, so one batch mixes them. list adds an error and sets no
  // record, and create echoes the name parameter and the force flag it got. take throws UsageError
  // from inside the command, a refusal only the running command can make.
  BatchTree() {
    show->body = [](const Input &, Output &output) { output.SetRootObject(WebVm()); };
    list->body = [](const Input &, Output &output) {
      output.AddErrorMessage("Unable to list machines: no hypervisor", Tarsel::ErrorKind::Absent);
    };
    create->body = [](const Input &input, Output &output) {
      auto record = MetaStruct::New("VM");
      record->SetField("Name", input.GetParameter("name"));
      record->SetField("Force", input.IsFlagSet("force"));
      output.SetRootObject(record);
    };
    take->body = [](const Input &, Output &) { throw Kestrix::AutoCli::UsageError("Name the snapshot"); };
  }

  // Runs the batch text from standard input, global options before it.
  RunResult Batch(const std::string &text, std::vector<std::string> global = {},
                  const std::vector<Kestrix::AutoCli::ProgramOption> &options = {}) {
    // "--batch -" goes after the caller's global options, and the text is given as the input
    // stream, so the batch reads its lines from it. Status, standard output and standard error are
    // returned together.
    global.insert(global.end(), {"--batch", "-"});
    std::istringstream in(text);
    std::ostringstream out, err;
    const int status = Kestrix::AutoCli::RunCommandLine(root, global, "prog", out, err, {}, options, &in);
    return {status, out.str(), err.str()};
  }
};

const char kMixed[] =
    "# a comment, then a blank line\n"
    "\n"
    "host show\n"
    "   vm list\n"
    "vm lst\n"
    "vm create --name 'a b'\n";

// In the text and machine formats but json, each line's output is what the
// command line would print run alone, under a header line; its errors go to
// standard error, under the same header.
TEST(Batch, WritesEachLineAsItsOwnRunUnderAHeader) {
  // The expected text is built by running each line alone through RunLine. Each output gets a "#
  // prog" header with the line's words, and each error text gets the same header only when it is
  // not empty. The quoted name is shown re-quoted as 'a b'. The loop covers the default format and
  // every named text or machine format except json.
  for (const std::string formatter : {"", "simple", "table", "xml", "csv", "keyvalue"}) {
    SCOPED_TRACE(formatter);
    BatchTree tree;
    const std::vector<std::string> chosen =
        formatter.empty() ? std::vector<std::string>() : std::vector<std::string>{"--formatter", formatter};
    std::string out, err;
    for (const std::vector<std::string> &words : std::vector<std::vector<std::string>>{
             {"host", "show"}, {"vm", "list"}, {"vm", "lst"}, {"vm", "create", "--name", "a b"}}) {
      std::vector<std::string> alone = chosen;
      alone.insert(alone.end(), words.begin(), words.end());
      const RunResult run = RunLine(tree.root, alone);
      const std::string header =
          words.back() == "a b" ? "# prog vm create --name 'a b'\n" : "# prog " + words[0] + " " + words[1] + "\n";
      out += header + run.out;
      err += run.err.empty() ? "" : header + run.err;
    }
    const RunResult batch = tree.Batch(kMixed, chosen);
    EXPECT_EQ(batch.out, out);
    EXPECT_EQ(batch.err, err);
    EXPECT_EQ(batch.status, kExitUsage);  // the worst: a refused line
  }
}

TEST(Batch, WithJsonWritesOneObjectALineAndNothingOnStandardError) {
  BatchTree tree;
  // With json, each line becomes one object holding its line number, its words, its status and
  // either result or errors, each error with its kind in lowercase. "vm --help" has status 0, and
  // its result is the help text WriteHelp gives for vm, as one JSON string.
  const RunResult batch = tree.Batch(std::string(kMixed) + "vm --help\n", {"--formatter", "json"});
  std::ostringstream help;
  Kestrix::AutoCli::WriteHelp(*tree.root->GetNamespaceNode("vm"), "prog", help);
  EXPECT_EQ(batch.out,
            "{\"line\":3,\"command\":[\"host\",\"show\"],\"status\":0,"
            "\"result\":{\"Name\":\"web\",\"Id\":42,\"Memory\":2048}}\n"
            "{\"line\":4,\"command\":[\"vm\",\"list\"],\"status\":1,"
            "\"errors\":[{\"message\":\"Unable to list machines: no hypervisor\",\"kind\":\"absent\"}]}\n"
            "{\"line\":5,\"command\":[\"vm\",\"lst\"],\"status\":2,\"errors\":[{\"message\":"
            "\"unknown namespace or command 'lst' under 'vm' (did you mean: list?)\",\"kind\":\"invalid\"}]}\n"
            "{\"line\":6,\"command\":[\"vm\",\"create\",\"--name\",\"a b\"],\"status\":0,"
            "\"result\":{\"Name\":\"a b\",\"Force\":false}}\n"
            "{\"line\":7,\"command\":[\"vm\",\"--help\"],\"status\":0,\"result\":" +
                nlohmann::json(help.str()).dump() + "}\n");
  EXPECT_EQ(batch.err, "");
  EXPECT_EQ(batch.status, kExitUsage);
}

TEST(Batch, StatusIsTheWorstOfItsLinesAndStopOnErrorEndsItAtTheFirstFailure) {
  struct Case {
    std::string text;
    std::vector<std::string> global;
    int status;
    int executions;
  };
  // Each case gives the batch text, the global options, the expected status and the count
  // tree.Executions() should report. With --stop-on-error, "vm list" runs, fails and ends the
  // batch, so the later show never runs. "vm bogus" is refused without running, after the first
  // show ran once. take throws after it was reached, so it counts as one execution and gives
  // kExitUsage.
  const std::vector<Case> cases = {
      {"host show\nhost show\n", {}, kExitSuccess, 2},
      {"", {}, kExitSuccess, 0},
      {"vm list\nhost show", {}, kExitCommandFailed, 2},  // the last line needs no line feed
      {"vm list\nhost show\n", {"--stop-on-error"}, kExitCommandFailed, 1},
      {"host show\nvm bogus\nhost show\n", {"--stop-on-error"}, kExitUsage, 1},
      // Refused by the command itself, as only it can tell.
      {"vm snapshot take\nhost show\n", {"--stop-on-error"}, kExitUsage, 1},
      {"vm snapshot take\n", {"--formatter", "json"}, kExitUsage, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    BatchTree tree;
    EXPECT_EQ(tree.Batch(c.text, c.global).status, c.status);
    EXPECT_EQ(tree.Executions(), c.executions);
  }
}

// Each line is a command line of its own: what one gives, the next does not
// get, and a program option's setting is put back as the batch found it.
TEST(Batch, NothingALineGivesReachesTheNext) {
  BatchTree tree;
  std::vector<std::string> roots;
  // The show body records PROG_ROOT as each run finds it, so roots lists what every line saw.
  tree.show->body = [&roots](const Input &, Output &) {
    const char *root = std::getenv("PROG_ROOT");
    roots.push_back(root ? root : "(unset)");
  };
  // The option's handler sets PROG_ROOT to the value given with --root.
  const std::vector<Kestrix::AutoCli::ProgramOption> options = {
      {"--root", "dir", "Use another root.",
       [](const std::string &value, const std::string &) { setenv("PROG_ROOT", value.c_str(), 1); }, nullptr,
       "PROG_ROOT"}};
  unsetenv("PROG_ROOT");
  EXPECT_EQ(tree.Batch("--root /a host show\nhost show\n", {}, options).status, kExitSuccess);
  EXPECT_EQ(tree.Batch("host show\n--root /b host show\nhost show\n", {"--root", "/batch"}, options).status,
            kExitSuccess);
  unsetenv("PROG_ROOT");
  EXPECT_EQ(roots, (std::vector<std::string>{"/a", "(unset)", "/batch", "/b", "/batch"}));

  // -o Name and --force belong to the first line alone. The second line shows every field, with
  // Force false.
  const RunResult result = tree.Batch("vm create --name x --force -o Name\nvm create --name y\n");
  EXPECT_EQ(result.out,
            "# prog vm create --name x --force -o Name\nName: x\n"
            "# prog vm create --name y\nName: y\nForce: false\n");
}

// A line is split into words as a shell splits it, without expanding anything.
TEST(Batch, SplitsALineAsAShellWouldAndRefusesWhatItCannotSplit) {
  // Each case pairs a line with the expected name, or with the refusal message when the line
  // cannot be split. Single quotes keep everything literal, double quotes included. Within double
  // quotes a backslash escapes a quote or a backslash, but "\n" stays a backslash and an n.
  // Outside quotes a backslash escapes the next character. '' is one empty word, a tab separates
  // words, and $, * and # stay as written.
  const std::pair<std::string, std::string> cases[] = {
      {R"(vm create --name 'a  "b"')", R"(["a  \"b\""])"},
      {R"(vm create --name "it's \"x\" \\ \n")", R"(["it's \"x\" \\ \\n"])"},
      {R"(vm create --name a\ b\'c)", R"(["a b'c"])"},
      {R"(vm create --name '' --force)", R"([""])"},
      {"vm create\t--name  $HOME*#x", R"(["$HOME*#x"])"},
      {"vm create --name 'open", R"(["a ' quote is not closed"])"},
      {"vm create --name \"open", R"(["a \" quote is not closed"])"},
      {"vm create --name x\\", R"(["the line ends in a backslash"])"},
      {std::string("vm create --name a\0b", 20), R"(["the line holds a NUL byte"])"},
  };
  for (const auto &[line, expected] : cases) {
    SCOPED_TRACE(line);
    BatchTree tree;
    // -o Name beside --batch applies to every line, so a successful result holds only Name. A
    // single line gives exactly one JSON object to parse.
    const RunResult result = tree.Batch(line + "\n", {"--formatter", "json", "-o", "Name"});
    const auto object = nlohmann::json::parse(result.out);
    nlohmann::json got = nlohmann::json::array();
    if (object["status"] == 0)
      got.push_back(object["result"]["Name"]);
    else
      got.push_back(object["errors"][0]["message"]);
    EXPECT_EQ(got, nlohmann::json::parse(expected));
  }
}

// A line or a number of lines beyond what a batch holds ends it there.
TEST(Batch, ALineTooLongOrTooManyLinesEndTheBatch) {
  struct Case {
    std::string text;
    std::string err;
    int executions;
  };
  const std::string longest = "host show " + std::string(4096 - 10, ' ');
  std::string tenThousand;
  for (int line = 0; line < 10000; ++line) tenThousand += "#\n";
  const std::vector<Case> cases = {
      {longest + "\nhost show\n", "", 2},
      {"host show\n" + longest + " \nhost show\n", "# line 2\nprog: longer than 4096 bytes; the batch ends here\n", 1},
      {tenThousand + "host show\n", "# line 10001\nprog: more than 10000 lines; the batch ends here\n", 0},
  };
  for (const Case &c : cases) {
    BatchTree tree;
    const RunResult result = tree.Batch(c.text);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.err.empty() ? kExitSuccess : kExitUsage);
    EXPECT_EQ(tree.Executions(), c.executions);
  }
}

TEST(Batch, RefusesWhatDoesNotBelongBesideOrInIt) {
  // A folder made under the test's temporary directory, to be given to --batch, which must refuse
  // it.
  const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "batch-folder";
  std::filesystem::create_directories(folder);
  struct Case {
    std::vector<std::string> args;
    std::string text;
    std::string err;
  };
  // Each case must be refused with kExitUsage before any command body runs. A command beside
  // --batch is refused in either order. Inside the batch, a line giving --formatter (even empty),
  // --batch or --stop-on-error is refused under its "# prog" header. An empty --formatter beside
  // --batch is refused as an unknown formatter, without a header.
  const std::vector<Case> cases = {
      {{"--batch", "-", "host", "show"},
       "",
       "prog: option --batch runs the command lines of its file: give no command beside it, not 'host'\n"},
      {{"host", "show", "--batch", "-"},
       "",
       "prog: option --batch runs the command lines of its file: give no command beside it, not 'host'\n"},
      {{"--batch", "-", "--formatter", "yaml"},
       "",
       "prog: unknown formatter 'yaml' (known: " + Tarsel::Join(Kestrix::Format::FormatterNames(), ", ") + ")\n"},
      {{"host", "show", "--stop-on-error"}, "", "prog: option --stop-on-error needs --batch\n"},
      {{"--batch", "/nonexistent/batch"},
       "",
       "prog: option --batch: '/nonexistent/batch': No such file or directory\n"},
      {{"--batch", folder.string()}, "", "prog: option --batch: '" + folder.string() + "' is a folder\n"},
      {{"--batch", "-"},
       "--formatter json host show\n",
       "# prog --formatter json host show\n"
       "prog: option --formatter stands beside --batch, for every line of the batch, not on one line\n"},
      {{"--batch", "-"},
       "--formatter= host show\n",
       "# prog --formatter= host show\n"
       "prog: option --formatter stands beside --batch, for every line of the batch, not on one line\n"},
      {{"--batch", "-", "--formatter="},
       "host show\n",
       "prog: unknown formatter '' (known: " + Tarsel::Join(Kestrix::Format::FormatterNames(), ", ") + ")\n"},
      {{"--batch", "-"},
       "--batch - host show\n",
       "# prog --batch - host show\n"
       "prog: option --batch runs the command lines of its file: give no command beside it, not 'host'\n"},
      {{"--batch", "-"},
       "--stop-on-error host show\n",
       "# prog --stop-on-error host show\n"
       "prog: options --batch and --stop-on-error stand beside --batch, not on a line of the batch\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.err);
    BatchTree tree;
    std::istringstream in(c.text);
    std::ostringstream out, err;
    EXPECT_EQ(Kestrix::AutoCli::RunCommandLine(tree.root, c.args, "prog", out, err, {}, {}, &in), kExitUsage);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(tree.Executions(), 0);
  }
}

// A byte-order mark before the first line is no part of it; anywhere else
// it is a byte of the line.
TEST(Batch, PassesOverAByteOrderMarkBeforeTheFirstLine) {
  BatchTree tree;
  const RunResult result =
      tree.Batch("\xEF\xBB\xBFhost show\n\xEF\xBB\xBFhost show\n", {"--formatter", "json", "-o", "Id"});
  EXPECT_EQ(result.out,
            "{\"line\":1,\"command\":[\"host\",\"show\"],\"status\":0,\"result\":{\"Id\":42}}\n"
            "{\"line\":2,\"command\":[\"\xEF\xBB\xBFhost\",\"show\"],\"status\":2,\"errors\":[{\"message\":"
            "\"unknown namespace or command '\xEF\xBB\xBFhost'\",\"kind\":\"invalid\"}]}\n");
  EXPECT_EQ(tree.Executions(), 1);
}

// In JSON Lines, -o help's result is the list of fields, as the json format
// writes it for one command line.
TEST(Batch, OutputHelpInJsonIsTheListOfFields) {
  // DiskTree holds a "disk list" command. The batch's result for "-o help" must equal the whole
  // JSON of the same command line run alone. Its second entry names Size as an integer, with the
  // units after its description.
  const auto root = DiskTree();
  std::istringstream in("disk list -o help\n");
  std::ostringstream out, err;
  EXPECT_EQ(
      Kestrix::AutoCli::RunCommandLine(root, {"--formatter", "json", "--batch", "-"}, "prog", out, err, {}, {}, &in),
      kExitSuccess);
  const nlohmann::json line = nlohmann::json::parse(out.str());
  EXPECT_EQ(line["result"],
            nlohmann::json::parse(RunLine(root, {"--formatter", "json", "disk", "list", "-o", "help"}).out));
  EXPECT_EQ(line["result"][1],
            nlohmann::json::parse(R"({"name":"Size","type":"integer","description":"Capacity. In Bytes."})"));
  EXPECT_EQ(err.str(), "");
}

TEST(Batch, ReadsAFile) {
  const std::filesystem::path file = std::filesystem::path(testing::TempDir()) / "batch.txt";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the run reads it. "-o Id" after the path is a global option that applies to the file's one
  // line.
  std::ofstream(file) << "host show\n";
  BatchTree tree;
  const RunResult result = RunLine(tree.root, {"--batch", file.string(), "-o", "Id"});
  EXPECT_EQ(result.status, kExitSuccess);
  EXPECT_EQ(result.out, "# prog host show\nId: 42\n");
}

}  // namespace
}  // namespace KestrixTest
