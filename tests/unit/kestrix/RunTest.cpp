// Executing a command: failures, exit statuses, streams and rendering choice.

#include <gtest/gtest.h>

#include <stdexcept>

#include "TestTree.h"
#include "kestrix/MetaObj.h"

namespace KestrixTest {
namespace {

using Kestrix::AutoCli::kExitCommandFailed;
using Kestrix::AutoCli::kExitSuccess;
using Kestrix::AutoCli::kExitUsage;
using Kestrix::MetaObj::MetaStruct;

std::shared_ptr<MetaStruct> Result() {
  auto record = MetaStruct::New("VM");
  record->SetField("Name", "web");
  record->SetField("Id", 42);
  record->SetField("Memory", 2048);
  return record;
}

TEST(Execute, TurnsAnEscapingExceptionIntoOneErrorAndDropsTheResult) {
  const std::vector<std::pair<TestCommand::Body, std::string>> cases = {
      {[](const Input &, Output &output) {
         output.SetRootObject(Result());
         throw std::runtime_error("disk vanished");
       },
       "Internal error: disk vanished"},
      {[](const Input &input, Output &) { input.GetParameter("absent"); },
       "Internal error: parameter 'absent' was not given"},
      {[](const Input &, Output &output) {
         output.SetRootObject(Result());
         throw 42;
       },
       "Internal error: unknown exception"},
  };
  for (const auto &[body, message] : cases) {
    SCOPED_TRACE(message);
    auto command = TestCommand::New("Fails.", body);
    const auto output = Output::New();
    EXPECT_NO_THROW(command->Execute(Input::New(), output));
    EXPECT_EQ(output->GetRootObject(), nullptr);
    EXPECT_EQ(output->GetErrorMessages(), std::vector<std::string>{message});
  }
}

TEST(RunCommandLine, ExitStatusFollowsTheCommandsErrors) {
  struct Case {
    const char *what;
    TestCommand::Body body;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"result only", [](const Input &, Output &output) { output.SetRootObject(Result()); }, kExitSuccess,
       "Name: web\nId: 42\nMemory: 2048\n", ""},
      {"nothing at all", [](const Input &, Output &) {}, kExitSuccess, "", ""},
      {"error only", [](const Input &, Output &output) { output.AddErrorMessage("Unable to reach the host."); },
       kExitCommandFailed, "", "Unable to reach the host.\n"},
      {"result and errors",
       [](const Input &, Output &output) {
         output.SetRootObject(Result());
         output.AddErrorMessage("first");
         output.AddErrorMessage("second");
       },
       kExitCommandFailed, "Name: web\nId: 42\nMemory: 2048\n", "first\nsecond\n"},
      {"exception",
       [](const Input &, Output &output) {
         output.SetRootObject(Result());
         throw std::logic_error("bad state");
       },
       kExitCommandFailed, "", "Internal error: bad state\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    tree.show->body = c.body;
    const RunResult result = RunLine(tree.root, {"host", "show"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(tree.show->executions, 1);
  }
}

TEST(RunCommandLine, HandsTheCheckedParametersToTheCommand) {
  Tree tree;
  tree.create->body = [](const Input &input, Output &output) {
    auto record = MetaStruct::New("Created");
    record->SetField("Name", input.GetParameter("name"));
    record->SetField("Memory", input.GetParameterInt("memory"));
    record->SetField("Autostart", input.GetParameterBool("autostart"));
    record->SetField("Force", input.IsFlagSet("force"));
    record->SetField("Mac", input.HasParameter("mac"));
    output.SetRootObject(record);
  };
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
    SCOPED_TRACE(c.args.back());
    Tree tree;
    tree.show->SetDefaultOutputFormatter("table");
    tree.show->SetDefaultOutputParameter("fields:VM", "Id");
    tree.show->SetDefaultOutputParameter("printf:VM.Id", "%#x");
    tree.show->SetDefaultOutputParameter("units:VM.Memory", "MiB");
    tree.show->SetDefaultOutputParameter("fields:VM", "Name,Id");  // replaces, keeps its place
    tree.show->body = [](const Input &, Output &output) { output.SetRootObject(Result()); };
    const RunResult result = RunLine(tree.root, c.args);
    EXPECT_EQ(result.status, kExitSuccess);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

TEST(RunCommandLine, PassesTheTerminalWidthToTheRenderer) {
  Tree tree;
  tree.show->SetDefaultOutputFormatter("table");
  tree.show->SetDefaultOutputParameter("wrap-last", "true");
  tree.show->body = [](const Input &, Output &output) {
    auto record = MetaStruct::New("R");
    record->SetField("Text", "one two three four");
    output.SetRootObject(record);
  };
  EXPECT_EQ(RunLine(tree.root, {"host", "show"}, 12).out, "Text\n------------\none two\nthree four\n");
  EXPECT_EQ(RunLine(tree.root, {"host", "show"}, 0).out, "Text\n------------------\none two three four\n");
}

TEST(RunCommandLine, RefusesABadDefaultRenderingBeforeRunning) {
  Tree tree;
  tree.show->SetDefaultOutputParameter("printf:VM.Id", "%s");
  RunResult result = RunLine(tree.root, {"host", "show"});
  EXPECT_EQ(result.status, kExitUsage);
  EXPECT_EQ(result.err, "prog: printf format '%s' is not an integer conversion\n");
  // The user's hint replaces the bad default.
  result = RunLine(tree.root, {"host", "show", "--format-param", "printf:VM.Id=%d"});
  EXPECT_EQ(result.status, kExitSuccess);

  tree.show->SetDefaultOutputFormatter("yaml");
  result = RunLine(tree.root, {"host", "show", "--format-param", "printf:VM.Id=%d"});
  EXPECT_EQ(result.status, kExitUsage);
  EXPECT_EQ(result.err, "prog: unknown formatter 'yaml' (known: csv, json, keyvalue, simple, table, xml)\n");
  EXPECT_EQ(tree.show->executions, 1);
}

}  // namespace
}  // namespace KestrixTest

namespace KestrixTest {
namespace {

TEST(RunCommandLine, AFaultInTheCommandsOwnDeclarationsIsReportedNotThrown) {
  Tree tree;
  tree.list->Add(Parameter("filter", ParameterType::Text, "", "Broken pattern.", false, "(["));
  const RunResult result = RunLine(tree.root, {"vm", "list", "--filter", "x"});
  EXPECT_EQ(result.status, kExitCommandFailed);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("prog: internal error: ", 0), 0u) << result.err;
  EXPECT_EQ(tree.Executions(), 0);
}

}  // namespace
}  // namespace KestrixTest
