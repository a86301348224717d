/*
 * Tests the `hardware clock get` and `hardware clock set` commands against a clock file at
 * dev/rtc0 inside a temporary host tree that ScopedHost makes the command root. That file holds
 * six space-separated numbers ending in a newline. Get turns them into ISO text in UTC. Set reads
 * the current values, replaces the fields it is given and writes all six back. Refused sets must
 * leave exactly one message, no result and the file byte for byte as it was.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kestrix/MetaObj.h"
#include "support/Plugin.h"
#include "support/TempTree.h"

namespace {

using Kestrix::MetaObj::MetaBool;
using Kestrix::MetaObj::MetaString;
using TestSupport::Execute;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

// Reading every set case starts from, so the fields a case does not name are expected back
// unchanged.
const char kNow[] = "2026 12 4 19 30 5\n";

// host_ is declared before setting_, so the tree exists when setting_ takes its path, and setting_
// is destroyed first.
class ClockTest : public ::testing::Test {
 protected:
  TempTree host_;
  ScopedHost setting_{host_.Path()};
};

// The cases share the fixture's tree, and each one overwrites dev/rtc0 before it runs.
TEST_F(ClockTest, GetPrintsTheClockAsIsoTextInUtc) {
  const std::pair<const char *, const char *> cases[] = {
      {kNow, "2026-12-04T19:30:05Z"},
      {"999 1 2 3 4 5\n", "0999-01-02T03:04:05Z"},      // years below 1000 keep four digits
      {"2026 123 4 5 6 7\n", "2026-123-04T05:06:07Z"},  // wider values print in full
  };
  for (const auto &[clock, text] : cases) {
    host_.Write("dev/rtc0", clock);
    const auto output = Execute("hardware clock get");
    auto result = std::dynamic_pointer_cast<MetaString>(output->GetRootObject());
    ASSERT_NE(result, nullptr) << clock;
    EXPECT_EQ(result->GetValue(), text);
    EXPECT_TRUE(output->GetErrorMessages().empty());
  }
}

// Nothing is written to dev/rtc0, so the open fails, and the command gives no root object and only
// the prefixed cause.
TEST_F(ClockTest, GetWithoutAClockGivesOneMessageAndNoResult) {
  const auto output = Execute("hardware clock get");
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{
                "Unable to get current hardware clock time: Cannot open /dev/rtc0: No such file or directory"});
}

// Only the named fields change. For example, sec 59 alters just the last number, and hour "0x17"
// is read as hexadecimal and written as 23.
TEST_F(ClockTest, SetMergesGivenFieldsIntoTheCurrentReading) {
  struct Case {
    TestSupport::Parameters given;
    std::string written;
  };
  const Case cases[] = {
      {{{"sec", "59"}}, "2026 12 4 19 30 59\n"},
      {{{"year", "2030"}, {"month", "2"}, {"day", "28"}}, "2030 2 28 19 30 5\n"},
      {{{"year", "1999"}, {"month", "1"}, {"day", "1"}, {"hour", "0"}, {"min", "0"}, {"sec", "0"}}, "1999 1 1 0 0 0\n"},
      {{{"hour", "0x17"}}, "2026 12 4 23 30 5\n"},
  };
  for (const Case &each : cases) {
    // The file is reset on each pass, because the previous case rewrote it.
    host_.Write("dev/rtc0", kNow);
    const auto output = Execute("hardware clock set", each.given);

    auto result = std::dynamic_pointer_cast<MetaBool>(output->GetRootObject());
    ASSERT_NE(result, nullptr) << each.written;
    EXPECT_TRUE(result->GetValue());
    EXPECT_TRUE(output->GetErrorMessages().empty());
    // Each expected line keeps the fixture format, with no zero padding and a trailing newline.
    EXPECT_EQ(host_.Read("dev/rtc0"), each.written);
  }
}

// Each refusal must give no result and exactly one message, and any clock file present must keep
// its bytes.
TEST_F(ClockTest, SetRefusalsLeaveTheClockUntouched) {
  struct Case {
    const char *clock;  // nullptr: the host has no clock
    TestSupport::Parameters given;
    std::string message;
    bool commandLineRefused = false;  // exit status 2, as the framework's own refusals
  };
  const Case cases[] = {
      {kNow, {}, "You must specify one of year, month, day, hour, minute or second", true},
      // The clock is read before the parameters are looked at.
      {nullptr, {}, "Unable to set hardware clock time: Cannot open /dev/rtc0: No such file or directory"},
      {"garbage\n",
       {},
       "Unable to set hardware clock time: Cannot read /dev/rtc0: not a fixture clock "
       "(\"year month day hour minute second\")"},
      {kNow, {{"sec", "60"}}, "Unable to set hardware clock time: Invalid second 60 (must be 0 to 59)"},
      {kNow,
       {{"month", "4"}, {"day", "31"}},
       "Unable to set hardware clock time: Invalid day 31 (month 4 of 2026 has 30 days)"},
      {kNow, {{"year", "1969"}}, "Unable to set hardware clock time: Invalid year 1969 (must be 1970 to 9999)"},
      {kNow, {{"year", "10000"}}, "Unable to set hardware clock time: Invalid year 10000 (must be 1970 to 9999)"},
  };
  // Each case gets its own tree, so the no-clock case cannot see a file that an earlier case
  // wrote.
  for (const Case &each : cases) {
    SCOPED_TRACE(each.message);
    TempTree host;
    ScopedHost setting(host.Path());
    if (each.clock) host.Write("dev/rtc0", each.clock);
    const auto output = Execute("hardware clock set", each.given);
    EXPECT_EQ(output->GetRootObject(), nullptr);
    EXPECT_EQ(output->GetErrorMessages(), std::vector<std::string>{each.message});
    // Only the case with no parameters is refused by the command line itself; the others fail
    // while the command runs.
    EXPECT_EQ(output->IsRefused(), each.commandLineRefused);
    if (each.clock) {
      // The stored text is compared exactly, so even a rewrite of the same values without the
      // newline would fail here.
      EXPECT_EQ(host.Read("dev/rtc0"), each.clock);
    }
  }
}

}  // namespace
