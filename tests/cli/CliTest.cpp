// The built program as a user runs it, where a case needs more than a
// command line and its output: the host after the run, a full disk, a huge
// value, a broken plug-in. Cases that only compare output are folders under
// cases/ (CaseTest.cpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rivivodoz/Version.h"
#include "support/Process.h"
#include "support/TempTree.h"

namespace {

using TestSupport::RunProgram;
using TestSupport::TempTree;

// The expected standard output of a case folder.
std::string ExpectedOutput(const std::string &name) {
  std::ifstream in(std::filesystem::path(RIVIVODOZ_CLI_CASES) / name / "stdout", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A refused clock set writes nothing.
TEST(CliWrites, ARefusedCommandLineWritesNothing) {
  TempTree host = TempTree::FromFixtureHost("clock");
  const auto before = host.Read("dev/rtc0");
  for (const char *refused : {"--month=x", "--year=4294969296", "--sec=4294967296"}) {
    RunProgram({"hardware", "clock", "set", "--year", "2027", refused}, {"RIVIVODOZ_SYSROOT=" + host.Path().string()});
    EXPECT_EQ(host.Read("dev/rtc0"), before) << refused;
  }
  const auto set =
      RunProgram({"hardware", "clock", "set", "--year", "2027"}, {"RIVIVODOZ_SYSROOT=" + host.Path().string()});
  EXPECT_EQ(set.status, 0);
  EXPECT_EQ(host.Read("dev/rtc0"), "2027 12 4 19 30 5\n");
}

// A write error has a status of its own, over a failed command's: a reader
// of a batch's document knows it is cut short, not reporting a failure.
TEST(CliOutput, AWriteErrorOnStandardOutputFailsTheRun) {
  TempTree host = TempTree::FromFixtureHost("clock");
  for (const char *run : {"exec \"$0\" hardware clock get >/dev/full",
                          "printf 'hardware clock get\\nhardware memory get\\nhardware nothing\\n' | "
                          "exec \"$0\" --formatter openmetrics --batch - >/dev/full"}) {
    const auto result =
        TestSupport::RunCommand({"sh", "-c", run, RIVIVODOZ_PROGRAM}, {"RIVIVODOZ_SYSROOT=" + host.Path().string()});
    EXPECT_EQ(result.status, 3) << run;
    EXPECT_NE(result.err.find("rivivodoz: write error: No space left on device\n"), std::string::npos) << result.err;
  }
}

// A value long enough to exhaust a recursive matcher's stack is refused cleanly.
TEST(CliInput, AHugeValueIsRefusedNotACrash) {
  const auto result = RunProgram({"hardware", "pci", "list", "--class", "0x" + std::string(40000, '0')},
                                 {std::string("RIVIVODOZ_PCI_IDS=") + RIVIVODOZ_FIXTURE_PCI_IDS});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "rivivodoz: parameter --class takes at most 4096 bytes, not a value of 40002 bytes\n");
  EXPECT_EQ(result.out, "");
}

TEST(CliPlugins, ABrokenPluginIsNamedAndTheOthersStillLoad) {
  TempTree plugins;
  plugins.Write("libbroken.so", "not an object file");
  const std::string realFolder = std::filesystem::path(RIVIVODOZ_PLUGIN).parent_path().string();
  const auto result = RunProgram({"hardware", "clock", "--help"},
                                 {"RIVIVODOZ_PLUGIN_PATH=" + plugins.Path().string() + ":" + realFolder});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, ExpectedOutput("clock_help"));
  EXPECT_NE(result.err.find("rivivodoz: cannot load plug-in " + (plugins.Path() / "libbroken.so").string() + ": "),
            std::string::npos)
      << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
}

TEST(CliPlugins, NoPluginLoadedIsSaidWithTheFoldersSearched) {
  TempTree empty;
  const std::string folder = empty.Path().string();
  const auto result = RunProgram({"hardware", "clock", "get"}, {"RIVIVODOZ_PLUGIN_PATH=" + folder + ":/nonexistent"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "rivivodoz: no plug-in loaded from " + folder +
                            ", /nonexistent (RIVIVODOZ_PLUGIN_PATH names the folders to search, colon-separated)\n"
                            "rivivodoz: unknown namespace or command 'hardware'\n");
}

TEST(CliVersion, NamesTheProgramThenEachPlugin) {
  const std::string expected =
      std::string("rivivodoz ") + RIVIVODOZ_VERSION + "\nplug-in hardware " + RIVIVODOZ_VERSION + "\n";
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"--version"}, {"hardware", "cpu", "--version"}}) {
    const auto result = RunProgram(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
  }
  EXPECT_STRNE(RIVIVODOZ_VERSION, "");
}

TEST(CliSysroot, TheOptionNamesTheHostRootAndWinsOverTheSetting) {
  const TempTree host = TempTree::FromFixtureHost("platform-32em64t-2n8c");
  const std::string root = host.Path().string();
  const auto bySetting = RunProgram({"hardware", "memory", "get"}, {"RIVIVODOZ_SYSROOT=" + root});
  ASSERT_EQ(bySetting.status, 0) << bySetting.err;
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"--sysroot", root, "hardware", "memory", "get"}, {"hardware", "memory", "get", "--sysroot=" + root}}) {
    const auto byOption = RunProgram(args, {"RIVIVODOZ_SYSROOT=/nonexistent"});
    EXPECT_EQ(byOption.status, 0) << byOption.err;
    EXPECT_EQ(byOption.out, bySetting.out);
  }
}

TEST(CliSysroot, AFolderThatIsNotThereIsRefused) {
  const TempTree host;
  host.Write("file", "");
  const std::string root = host.Path().string();
  const std::pair<std::string, std::string> cases[] = {
      {root + "/missing", "rivivodoz: option --sysroot: '" + root + "/missing': No such file or directory\n"},
      {root + "/file", "rivivodoz: option --sysroot: '" + root + "/file' is not a folder\n"},
      {"", "rivivodoz: option --sysroot: '': No such file or directory\n"},
  };
  for (const auto &[folder, message] : cases) {
    const auto result = RunProgram({"--sysroot", folder, "hardware", "memory", "get"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, message);
    EXPECT_EQ(result.out, "");
  }
}

// Exceptions cross between plug-in and framework both ways, each caught by
// a type that the other side's objects know.
TEST(CliPlugins, ExceptionsCrossBetweenPluginAndFramework) {
  const std::vector<std::string> env = {std::string("RIVIVODOZ_PLUGIN_PATH=") + RIVIVODOZ_PROBE_PLUGIN_DIR};
  const auto thrown = RunProgram({"probe", "throw"}, env);
  EXPECT_EQ(thrown.status, 1);
  EXPECT_EQ(thrown.err, "Internal error: thrown by the plug-in\n");
  const auto caught = RunProgram({"probe", "catch"}, env);
  EXPECT_EQ(caught.status, 0) << caught.err;
  EXPECT_EQ(caught.out, "caught\n");
}

// A plug-in's warnings carry the program's name, as its other messages do.
TEST(CliPlugins, WarningsNameTheProgram) {
  const auto warned =
      RunProgram({"probe", "warn"}, {std::string("RIVIVODOZ_PLUGIN_PATH=") + RIVIVODOZ_PROBE_PLUGIN_DIR});
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.out, "warned\n");
  EXPECT_EQ(warned.err, "rivivodoz: Inconsistent probe \\x1b[2J7\n");
}

}  // namespace
