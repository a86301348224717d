// The TPM tag commands against a real software TPM.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tss2/tss2_tpm2_types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/MetaObj.h"
#include "support/Plugin.h"
#include "support/Process.h"
#include "support/SoftwareTpm.h"
#include "support/TempTree.h"

namespace {

using Kestrix::MetaObj::MetaBool;
using Kestrix::MetaObj::MetaString;
using ::testing::Contains;
using ::testing::HasSubstr;
using TestSupport::Execute;
using TestSupport::ScopedEnv;
using TestSupport::ScopedHost;
using TestSupport::SoftwareTpm;
using TestSupport::TempTree;

constexpr std::uint32_t kReadPublic = TPM2_CC_NV_ReadPublic;
constexpr std::uint32_t kRead = TPM2_CC_NV_Read;
constexpr std::uint32_t kWrite = TPM2_CC_NV_Write;
constexpr std::uint32_t kDefine = TPM2_CC_NV_DefineSpace;
constexpr std::uint32_t kUndefine = TPM2_CC_NV_UndefineSpace;
using Commands = std::vector<std::uint32_t>;

const char kIndex[] = "0x1c10110";

// The result of a tag command as text ("true", "0abc"), or "error: " and its messages.
std::string Outcome(const std::shared_ptr<Kestrix::CallSpec::Output> &output) {
  if (!output->GetErrorMessages().empty()) {
    std::string text = "error:";
    for (const std::string &message : output->GetErrorMessages()) text += " " + message;
    return output->GetRootObject() ? text + " (and a result)" : text;
  }
  if (auto text = std::dynamic_pointer_cast<MetaString>(output->GetRootObject())) return text->GetValue();
  if (auto flag = std::dynamic_pointer_cast<MetaBool>(output->GetRootObject()))
    return flag->GetValue() ? "true" : "false";
  return "(no result)";
}

// Runs "get", "clear" or "set DATA" in-process.
std::string RunTag(const std::string &step) {
  const std::size_t blank = step.find(' ');
  TestSupport::Parameters parameters;
  if (blank != std::string::npos) parameters.emplace_back("data", step.substr(blank + 1));
  return Outcome(Execute("hardware tpm tag " + step.substr(0, blank), parameters));
}

const std::vector<std::string> kSet{"hardware", "tpm", "tag", "set", "--data"};

class TpmTagTest : public ::testing::Test {
 protected:
  // The recording interface in front of the software TPM, logging to Log()
  // with further options ("stall=12a", see RecordingTcti.cpp).
  std::string Recording(const std::vector<std::string> &options = {}) const {
    std::string configuration = "log=" + Log().string();
    for (const std::string &option : options) configuration += ";" + option;
    return std::string(RIVIVODOZ_RECORDING_TCTI) + ":" + configuration + ";next=" + tpm_.Tcti();
  }

  // Sends the commands' TPM traffic through the recording interface, which
  // fails the next command of each code in failures ("12a") once per mention.
  void Record(const std::vector<std::string> &failures = {}) {
    std::vector<std::string> options;
    for (const std::string &code : failures) options.push_back("fail=" + code);
    recording_.emplace("RIVIVODOZ_TPM_TCTI", Recording(options));
  }
  void StopRecording() { recording_.reset(); }

  // Waits until the recording interface has logged a command of that code.
  void AwaitCommand(std::uint32_t code) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(Log())) {
        std::istringstream lines(scratch_.Read("commands.log"));
        for (std::string line; std::getline(lines, line);)
          if (std::stoul(line, nullptr, 16) == code) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "command " << std::hex << code << " was never sent";
  }

  // Starts a set of data and kills it as it is about to send a command of
  // that code.
  void KillSetBefore(std::uint32_t code, const std::string &data) {
    std::ostringstream stall;
    stall << "stall=" << std::hex << code;
    std::vector<std::string> args = kSet;
    args.push_back(data);
    TestSupport::BackgroundProgram set(args, {"RIVIVODOZ_TPM_TCTI=" + Recording({stall.str()})});
    AwaitCommand(code);
    set.Kill();
    std::filesystem::remove(Log());
  }

  bool ChangeRecorded() const { return std::filesystem::exists(host_.Path() / "var/lib/rivivodoz/tpm-tag.journal"); }

  // The codes of the commands recorded since the last call.
  Commands TakeCommands() {
    Commands codes;
    if (!std::filesystem::exists(Log())) return codes;
    std::istringstream lines(scratch_.Read("commands.log"));
    for (std::string line; std::getline(lines, line);) codes.push_back(std::stoul(line, nullptr, 16));
    std::filesystem::remove(Log());
    return codes;
  }

  // Defines a two-byte tag index the way another program might and, unless
  // bytes is empty, writes it with the authorization of writer ("o" for the
  // owner, or the index itself).
  void DefineIndex(const char *attributes, const std::string &bytes = {}, const char *writer = "o") {
    ASSERT_EQ(Tool({"tpm2_nvdefine", "-C", "o", "-P", "dirir", "-s", "2", "-a", attributes, kIndex}).status, 0);
    if (bytes.empty()) return;
    scratch_.Write("data", bytes);
    const std::string input = (scratch_.Path() / "data").string();
    const std::vector<std::string> owner{"-C", "o", "-P", "dirir"}, index{"-C", kIndex};
    std::vector<std::string> argv{"tpm2_nvwrite", "-i", input, kIndex};
    const std::vector<std::string> &authorization = std::string(writer) == "o" ? owner : index;
    argv.insert(argv.begin() + 1, authorization.begin(), authorization.end());
    ASSERT_EQ(Tool(argv).status, 0);
  }

  std::string PublicArea() { return Tool({"tpm2_nvreadpublic", kIndex}).out; }

  void WritePasswordFile(const std::string &content, mode_t mode) {
    scratch_.Write("owner-password", content);
    std::filesystem::permissions(PasswordFile(), static_cast<std::filesystem::perms>(mode));
  }
  std::string PasswordFile() const { return (scratch_.Path() / "owner-password").string(); }

  TestSupport::ProcessResult Tool(const std::vector<std::string> &argv) { return tpm_.Tool(argv); }

  std::filesystem::path Log() const { return scratch_.Path() / "commands.log"; }

  SoftwareTpm tpm_;
  TempTree scratch_;
  // The lock and the record of a change under way live beneath the host root.
  TempTree host_;
  ScopedHost root_{host_.Path()};
  ScopedEnv tcti_{"RIVIVODOZ_TPM_TCTI", tpm_.Tcti()};
  ScopedEnv passwordSetting_{"RIVIVODOZ_TPM_OWNER_AUTH_FILE", ""};
  std::optional<ScopedEnv> recording_;
};

TEST_F(TpmTagTest, StoresShowsAndClearsTheTag) {
  const std::string longest(1024, '7');
  const std::pair<std::string, std::string> steps[] = {
      {"get", "error: TPM tag does not exist"},
      {"set abc", "true"},  // an odd count: the first digit alone is the first byte
      {"get", "0abc"},
      {"set ABCD", "true"},
      {"get", "abcd"},
      {"set " + longest, "true"},
      {"get", longest},
      {"clear", "true"},
      {"clear", "error: TPM tag does not exist"},
      {"get", "error: TPM tag does not exist"},
  };
  for (const auto &[step, expected] : steps) EXPECT_EQ(RunTag(step), expected) << step.substr(0, 20);
}

TEST_F(TpmTagTest, SetSendsOnlyTheCommandsTheStoredTagNeeds) {
  struct Case {
    const char *data;
    Commands sent;
    const char *stored;
  };
  const Case cases[] = {
      // No index yet: define and write.
      {"abcd", {kReadPublic, kDefine, kWrite}, "abcd"},
      // The same bytes: read and compared, nothing written.
      {"ABCD", {kReadPublic, kRead}, "abcd"},
      // Other bytes of the same length: written in place.
      {"abce", {kReadPublic, kRead, kWrite}, "abce"},
      // Another length: the old tag is read first, to put back should the new definition fail.
      {"abcdef", {kReadPublic, kRead, kUndefine, kDefine, kWrite}, "abcdef"},
  };
  for (const Case &each : cases) {
    Record();
    EXPECT_EQ(RunTag(std::string("set ") + each.data), "true") << each.data;
    EXPECT_EQ(TakeCommands(), each.sent) << each.data;
    StopRecording();
    EXPECT_EQ(RunTag("get"), each.stored);
  }
}

TEST_F(TpmTagTest, AnotherClientSeesTheIndexAndItsBytes) {
  ASSERT_EQ(RunTag("set 0a1B2c"), "true");
  const std::string publicArea = PublicArea();
  EXPECT_THAT(publicArea, HasSubstr("value: 0x20061002"));
  EXPECT_THAT(publicArea, HasSubstr("size: 3"));
  EXPECT_EQ(Tool({"tpm2_nvread", "-C", "o", "-P", "dirir", kIndex}).out, "\x0a\x1b\x2c");
}

TEST_F(TpmTagTest, SetRedefinesAnIndexWithOtherAttributes) {
  DefineIndex("authwrite|ownerread|authread", "\xab\xcd", kIndex);  // no owner-write, no write-all
  Record();
  EXPECT_EQ(RunTag("set abcd"), "true");
  EXPECT_EQ(TakeCommands(), (Commands{kReadPublic, kRead, kUndefine, kDefine, kWrite}));
  EXPECT_THAT(PublicArea(), HasSubstr("value: 0x20061002"));
}

TEST_F(TpmTagTest, SetWritesAnIndexNeverWrittenWithoutReadingIt) {
  // The TPM refuses to read such an index; there is nothing to compare.
  DefineIndex("ownerwrite|writeall|ownerread|authread");
  EXPECT_EQ(RunTag("get"), "error: Unable to read NV index 0x1c10110: TPM2_RC_NV_UNINITIALIZED (0x14a)");
  Record();
  EXPECT_EQ(RunTag("set abcd"), "true");
  EXPECT_EQ(TakeCommands(), (Commands{kReadPublic, kWrite}));
  StopRecording();
  EXPECT_EQ(RunTag("get"), "abcd");
}

TEST_F(TpmTagTest, SetRefusesABadDigitBeforeTouchingTheTpm) {
  const std::pair<const char *, const char *> cases[] = {
      {"12g4", "error: Got invalid byte: 0x67"},
      {"abc ", "error: Got invalid byte: 0x20"},
      {"\xc3\xa9", "error: Got invalid byte: 0xc3"},
  };
  Record();
  for (const auto &[data, expected] : cases) EXPECT_EQ(RunTag(std::string("set ") + data), expected);
  EXPECT_EQ(TakeCommands(), Commands{});
}

TEST_F(TpmTagTest, AWrongOwnerPasswordGetsTheTpmsAnswer) {
  ASSERT_EQ(RunTag("set abcd"), "true");
  WritePasswordFile("wrong", 0600);
  const ScopedEnv setting("RIVIVODOZ_TPM_OWNER_AUTH_FILE", PasswordFile());
  const std::string badAuth = "TPM2_RC_BAD_AUTH in session #1 (0x9a2); the TPM refused the owner password in " +
                              PasswordFile() + " (RIVIVODOZ_TPM_OWNER_AUTH_FILE)";
  const std::pair<std::string, std::string> cases[] = {
      {"get", "error: Unable to read NV index 0x1c10110: " + badAuth},
      {"set abce", "error: Unable to read NV index 0x1c10110: " + badAuth},
      // The delete is refused too, so the index stays as it was.
      {"set ab", "error: Unable to define NV space at index 0x1c10110: " + badAuth},
      {"clear", "error: Unable to clear index 0x1c10110: " + badAuth},
  };
  for (const auto &[step, expected] : cases) EXPECT_EQ(RunTag(step), expected) << step;
  EXPECT_EQ(Tool({"tpm2_nvread", "-C", "o", "-P", "dirir", kIndex}).out, "\xab\xcd");
}

TEST_F(TpmTagTest, TheOwnerPasswordComesFromTheFileTheSettingNames) {
  tpm_.ChangeOwnerPassword("dirir", "s3cret");
  WritePasswordFile("s3cret\n", 0600);
  {
    const ScopedEnv setting("RIVIVODOZ_TPM_OWNER_AUTH_FILE", PasswordFile());
    EXPECT_EQ(RunTag("set abcd"), "true");
    EXPECT_EQ(RunTag("get"), "abcd");
  }
  EXPECT_EQ(RunTag("get"),
            "error: Unable to read NV index 0x1c10110: TPM2_RC_BAD_AUTH in session #1 (0x9a2); the TPM refused the "
            "built-in owner password: put the owner password in a file that only you may read and name it in "
            "RIVIVODOZ_TPM_OWNER_AUTH_FILE (an empty file for an empty password, as a new TPM has)");

  struct Case {
    std::string content;  // empty: no file
    mode_t mode;
    std::string problem;
  };
  const Case cases[] = {
      {"s3cret", 0640, "other users may read or change it; let only its owner use it (chmod 600)"},
      {"s3cret", 0602, "other users may read or change it; let only its owner use it (chmod 600)"},
      {std::string(65, 'p'), 0600, "the password is longer than 64 bytes"},
      {"", 0600, "No such file or directory"},
  };
  for (const Case &each : cases) {
    std::filesystem::remove(PasswordFile());
    if (!each.content.empty()) WritePasswordFile(each.content, each.mode);
    const ScopedEnv setting("RIVIVODOZ_TPM_OWNER_AUTH_FILE", PasswordFile());
    const std::string message = "error: Cannot use the TPM owner password file " + PasswordFile() +
                                " (RIVIVODOZ_TPM_OWNER_AUTH_FILE): " + each.problem;
    for (const char *step : {"get", "set ab", "clear"}) EXPECT_EQ(RunTag(step), message) << step;
  }
  const ScopedEnv folder("RIVIVODOZ_TPM_OWNER_AUTH_FILE", scratch_.Path().string());
  EXPECT_THAT(RunTag("get"), HasSubstr("not a regular file"));
}

TEST_F(TpmTagTest, AFailedSetPutsThePreviousTagBack) {
  const std::string failure = "TPM2_RC_FAILURE (0x101)";
  const std::string defineFailed = "Unable to define NV space at index 0x1c10110: " + failure;
  const std::string writeFailed = "Unable write NV index 0x1c10110: " + failure;
  struct Case {
    const char *previous;  // nullptr: no index
    std::vector<std::string> failures;
    const char *data;
    std::string error;
    std::string after;
  };
  const Case cases[] = {
      {"abcd", {"12a"}, "abcdef", defineFailed, "abcd"},
      {"abcd", {"137"}, "abcdef", writeFailed, "abcd"},
      {"abcd", {"137"}, "abce", writeFailed, "abcd"},  // a failed write in place changes nothing
      {nullptr, {"137"}, "ab", writeFailed, "error: TPM tag does not exist"},  // the half-made index goes
      // Whether an index exists is not known: nothing is deleted.
      {"abcd", {"169"}, "ab", "Unable to retrieve information for NV index 0x1c10110: " + failure, "abcd"},
      // The old tag cannot be put back either: the message says so, and the
      // next command puts it back.
      {"abcd",
       {"12a", "12a"},
       "abcdef",
       defineFailed + " (the previous tag could not be restored: " + defineFailed + ")",
       "abcd"},
      {"abcd",
       {"137", "137"},
       "abcdef",
       writeFailed + " (the previous tag could not be restored: " + writeFailed + ")",
       "abcd"},
      {nullptr,
       {"137", "122"},
       "ab",
       writeFailed + " (the previous tag could not be restored: Unable to clear index 0x1c10110: " + failure + ")",
       "error: TPM tag does not exist"},
  };
  for (const Case &each : cases) {
    RunTag("clear");
    if (each.previous) {
      ASSERT_EQ(RunTag(std::string("set ") + each.previous), "true");
    }
    Record(each.failures);
    EXPECT_EQ(RunTag(std::string("set ") + each.data), "error: " + each.error);
    StopRecording();
    EXPECT_EQ(RunTag("get"), each.after) << each.error;
    EXPECT_FALSE(ChangeRecorded());
  }
}

TEST_F(TpmTagTest, ASetKilledAtAnyStepIsFinishedByTheNextCommand) {
  // Killed before the old index goes, before the new one is defined, and
  // before it is written.
  for (const std::uint32_t step : {kUndefine, kDefine, kWrite}) {
    ASSERT_EQ(RunTag("set abcd"), "true");
    KillSetBefore(step, "abcdef");
    EXPECT_TRUE(ChangeRecorded());
    EXPECT_EQ(RunTag("get"), "abcdef") << std::hex << step;
    EXPECT_FALSE(ChangeRecorded());
  }
}

TEST_F(TpmTagTest, EveryTagCommandFinishesAnInterruptedChangeFirst) {
  for (const char *step : {"get", "set ab", "clear"}) {
    ASSERT_EQ(RunTag("set abcd"), "true");
    KillSetBefore(kDefine, "abcdef");
    Record();
    RunTag(step);
    const Commands sent = TakeCommands();
    StopRecording();
    // The new tag defined and written before the command's own work.
    ASSERT_GE(sent.size(), 3u) << step;
    EXPECT_EQ(Commands(sent.begin(), sent.begin() + 3), (Commands{kReadPublic, kDefine, kWrite})) << step;
    EXPECT_FALSE(ChangeRecorded()) << step;
  }
}

TEST_F(TpmTagTest, ConcurrentSetsAllSucceedAndLeaveOneOfTheirTags) {
  // A slow TPM widens the window in which unserialized sets would interleave.
  const ScopedEnv slow("RIVIVODOZ_TPM_TCTI", Recording({"delay=3"}));
  const std::vector<std::string> tags{"01", "0203", "040506", "0708090a", "0b0c0d0e0f", "101112131415"};
  for (int round = 0; round < 3; ++round) {
    std::vector<std::future<TestSupport::ProcessResult>> sets;
    for (const std::string &tag : tags)
      sets.push_back(std::async(std::launch::async, [&tag] {
        std::vector<std::string> args = kSet;
        args.push_back(tag);
        return TestSupport::RunProgram(args);
      }));
    for (auto &set : sets) {
      const TestSupport::ProcessResult result = set.get();
      EXPECT_EQ(result.out, "true\n") << result.err;
      EXPECT_EQ(result.status, 0);
    }
    EXPECT_THAT(tags, Contains(RunTag("get"))) << "round " << round;
  }
}

TEST_F(TpmTagTest, ATpmThatStopsAnsweringIsReportedByItsFirstFailure) {
  ASSERT_EQ(RunTag("set abcd"), "true");
  recording_.emplace("RIVIVODOZ_TPM_TCTI", Recording({"break=12a"}));
  const std::string gone = "TSS2_TCTI_RC_IO_ERROR (0xa000a)";
  EXPECT_EQ(RunTag("set abcdef"),
            "error: Unable to define NV space at index 0x1c10110: " + gone +
                " (the previous tag could not be restored: Unable to clear index 0x1c10110: " + gone + ")");
  // Nothing more is sent once the TPM has gone.
  EXPECT_EQ(TakeCommands(), (Commands{kReadPublic, kRead, kUndefine, kDefine}));
  StopRecording();
  EXPECT_EQ(RunTag("get"), "abcd");
}

TEST_F(TpmTagTest, APreviousIndexComesBackWithItsOwnAttributes) {
  DefineIndex("ownerwrite|ownerread|authread", "\x12\x34");  // no write-all
  Record({"12a"});
  EXPECT_EQ(RunTag("set abcdef"), "error: Unable to define NV space at index 0x1c10110: TPM2_RC_FAILURE (0x101)");
  StopRecording();
  EXPECT_THAT(PublicArea(), HasSubstr("value: 0x20060002"));
  EXPECT_EQ(RunTag("get"), "1234");
}

TEST_F(TpmTagTest, TheProgramStoresAndShowsTheTag) {
  const std::pair<std::vector<std::string>, std::string> runs[] = {
      {{"hardware", "tpm", "tag", "set", "-d", "0A1b"}, "true\n"},
      {{"hardware", "tpm", "tag", "get"}, "0a1b\n"},
      {{"--formatter", "json", "hardware", "tpm", "tag", "get"}, "\"0a1b\"\n"},
      {{"hardware", "tpm", "tag", "clear"}, "true\n"},
  };
  for (const auto &[args, out] : runs) {
    const TestSupport::ProcessResult result = TestSupport::RunProgram(args);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
}

TEST(TpmTagWithoutTpm, EveryCommandSaysTheTpmIsNotAvailable) {
  const TempTree host;
  const ScopedHost root(host.Path());
  const ScopedEnv noPasswordFile("RIVIVODOZ_TPM_OWNER_AUTH_FILE", "");
  // No device beneath the root; nothing listening on the port.
  const std::string closedPort = "swtpm:host=127.0.0.1,port=1";
  const std::pair<std::string, std::string> tried[] = {
      {"", "/dev/tpm0 beneath the host root " + host.Path().string() +
               "; RIVIVODOZ_TPM_TCTI names another interface, such as device:/dev/tpmrm0 or "
               "swtpm:host=127.0.0.1,port=2321"},
      {closedPort, "RIVIVODOZ_TPM_TCTI=" + closedPort + "; unset it to use /dev/tpm0, or name another interface"},
  };
  for (const auto &[tcti, what] : tried) {
    const ScopedEnv setting("RIVIVODOZ_TPM_TCTI", tcti);
    for (const char *step : {"get", "set ab", "clear"})
      EXPECT_EQ(RunTag(step), "error: TPM2 is not available (tried " + what + ")") << step << " " << tcti;
  }
}

TEST(TpmTagWithoutTpm, TheDeviceIsTheOneBeneathTheHostRoot) {
  // A regular file where the device belongs: opened and written to, but it answers nothing.
  const TempTree host;
  host.Write("dev/tpm0", "");
  const ScopedHost root(host.Path());
  const ScopedEnv noTcti("RIVIVODOZ_TPM_TCTI", "");
  EXPECT_EQ(RunTag("get").rfind("error: TPM2 is not available (tried /dev/tpm0 beneath the host root ", 0), 0u);
  EXPECT_FALSE(host.Read("dev/tpm0").empty());
}

}  // namespace
