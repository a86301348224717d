// hardware power policy choices list, get and set.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kestrix/MetaObj.h"
#include "support/Plugin.h"
#include "support/Records.h"
#include "support/TempTree.h"

namespace {

using Kestrix::MetaObj::MetaBool;
using Kestrix::MetaObj::MetaList;
using Kestrix::MetaObj::MetaStruct;
using TestSupport::Execute;
using TestSupport::FieldNames;
using TestSupport::RowTexts;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

// The path is relative to the host root, so the same path serves both to write the profile before
// a command and to read what the command left there.
const char kProfile[] = "sys/firmware/acpi/platform_profile";

// Each test gets a fresh copy of the fixture host; host_ is declared before setting_ so the tree
// exists when its path is handed to ScopedHost, and it outlives that setting.
class PowerCommandTest : public ::testing::Test {
 protected:
  TempTree host_ = TempTree::FromFixtureHost("power-platform-profile");
  ScopedHost setting_{host_.Path()};
};

TEST_F(PowerCommandTest, ChoicesListShowsEveryPolicy) {
  const auto output = Execute("hardware power policy choices list");
  EXPECT_TRUE(output->GetErrorMessages().empty());
  auto list = std::dynamic_pointer_cast<MetaList>(output->GetRootObject());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetTemplate()->GetName(), "Policy");
  EXPECT_EQ(FieldNames(*list->GetTemplate()), (std::vector<std::string>{"Id", "Short name", "Name"}));
  // RowTexts joins the fields of each row with '|', and the ids run 1 to 4 in this order.
  EXPECT_EQ(RowTexts(*list), (std::vector<std::string>{"1|performance|High performance", "2|balanced|Balanced",
                                                       "3|low-power|Low power", "4|custom|Custom"}));
}

TEST_F(PowerCommandTest, GetShowsThePolicyInForce) {
  auto output = Execute("hardware power policy get");
  EXPECT_TRUE(output->GetErrorMessages().empty());
  auto policy = std::dynamic_pointer_cast<MetaStruct>(output->GetRootObject());
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(policy->GetName(), "Policy");
  EXPECT_EQ(FieldNames(*policy), (std::vector<std::string>{"Id", "Short Name", "Name", "Stored Short Name"}));
  // The fixture profile is low-power, which is id 3; the trailing '|' shows that Stored Short Name
  // is empty on the fixture as given.
  EXPECT_EQ(TestSupport::RowText(*policy), "3|low-power|Low power|");

  const TempTree bare;
  // This ScopedHost overrides the fixture's setting for the rest of the test; the bare tree has
  // neither platform_profile nor cpufreq, so get fails with one message.
  ScopedHost setting(bare.Path());
  output = Execute("hardware power policy get");
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{"Unable to get current power policy: This host offers no power control (neither "
                                     "/sys/firmware/acpi/platform_profile nor cpufreq policies in "
                                     "/sys/devices/system/cpu/cpufreq)"});
}

// That exactly one is given the command line checks (tests/cli/cases).
TEST_F(PowerCommandTest, SetChoosesByNameShortNameOrId) {
  struct Case {
    TestSupport::Parameters given;
    std::string message;  // "" when the policy is set
    std::string profile;  // the profile afterwards
  };
  const std::string unchanged = "low-power\n";
  const std::string kNames = " names none of: 'High performance', 'Balanced', 'Low power', 'Custom'";
  // Matching is exact: a short name given as --name is rejected, as are a trailing space and a
  // capitalised short name, and 0x100000001 is not cut down to 1. Id 4 passes validation but then
  // fails as a set error.
  const Case cases[] = {
      {{{"name", "High performance"}}, "", "performance"},
      {{{"short-name", "balanced"}}, "", "balanced"},
      {{{"id", "1"}}, "", "performance"},
      {{{"name", "balanced"}}, "Invalid policy: --name 'balanced'" + kNames, unchanged},  // a short name is not a name
      {{{"name", "Balanced "}}, "Invalid policy: --name 'Balanced '" + kNames, unchanged},
      {{{"short-name", "Balanced"}},
       "Invalid policy: --short-name 'Balanced' names none of: 'performance', 'balanced', 'low-power', 'custom'",
       unchanged},
      {{{"id", "5"}}, "Invalid policy: --id 5 names none of: 1, 2, 3, 4", unchanged},
      // not policy 1 in 32 bits
      {{{"id", "0x100000001"}}, "Invalid policy: --id 0x100000001 names none of: 1, 2, 3, 4", unchanged},
      {{{"id", "4"}},
       "Unable to set power policy: The custom policy cannot be set: it stands for settings that match no other "
       "policy",
       unchanged},
  };
  for (const Case &each : cases) {
    // Resetting the profile before each case keeps an earlier successful set from changing what
    // the next case starts with.
    host_.Write(kProfile, unchanged);
    const auto output = Execute("hardware power policy set", each.given);
    if (each.message.empty()) {
      auto result = std::dynamic_pointer_cast<MetaBool>(output->GetRootObject());
      ASSERT_NE(result, nullptr) << each.profile;
      EXPECT_TRUE(result->GetValue());
      EXPECT_TRUE(output->GetErrorMessages().empty());
    } else {
      EXPECT_EQ(output->GetRootObject(), nullptr) << each.message;
      EXPECT_EQ(output->GetErrorMessages(), std::vector<std::string>{each.message});
    }
    // This is checked in both branches, so failing cases must leave the file as written above; a
    // successful set leaves just the short name, with no trailing newline.
    EXPECT_EQ(host_.Read(kProfile), each.profile) << each.message;
  }
}

// What the host puts back at boot shows beside what is in force: they part
// when another tool changes the settings.
TEST_F(PowerCommandTest, SetKeepsThePolicyForBootAndGetShowsDrift) {
  const auto get = [] {
    return TestSupport::RowText(
        *std::dynamic_pointer_cast<MetaStruct>(Execute("hardware power policy get")->GetRootObject()));
  };
  // Besides changing the profile, set must store the short name, ending in a newline, in
  // etc/rivivodoz/power-policy.
  ASSERT_TRUE(Execute("hardware power policy set", {{"short-name", "low-power"}})->GetErrorMessages().empty());
  EXPECT_EQ(host_.Read("etc/rivivodoz/power-policy"), "low-power\n");
  EXPECT_EQ(get(), "3|low-power|Low power|low-power");
  // Writing the profile directly acts as another tool would; get then reports Custom (id 4) in
  // force while the stored column still reads low-power.
  host_.Write(kProfile, "performance\n");
  EXPECT_EQ(get(), "4|custom|Custom|low-power");
}

// A record that cannot be read hides nothing but itself: the policy in force
// is shown, the stored one left empty, and a warning names the record and
// what it holds, shortened as messages shorten values.
TEST_F(PowerCommandTest, GetOverABadRecordWarnsAndShowsThePolicyInForce) {
  // The first record holds a full name rather than a short name and is shown without its newline;
  // the second is 10000 bytes long, shown as its first 64 characters followed by the total size.
  const std::pair<std::string, std::string> cases[] = {
      {"Balanced\n", "'Balanced'"},
      {std::string(10000, 'x'), "'" + std::string(64, 'x') + "... (10000 bytes)'"},
  };
  for (const auto &[content, shown] : cases) {
    SCOPED_TRACE(shown);
    host_.Write("etc/rivivodoz/power-policy", content);
    // ExecuteLogging also returns the log lines; the warning must appear there while the error
    // messages stay empty.
    const auto [output, logged] = TestSupport::ExecuteLogging("hardware power policy get");
    EXPECT_TRUE(output->GetErrorMessages().empty());
    ASSERT_NE(output->GetRootObject(), nullptr);
    EXPECT_EQ(TestSupport::RowText(*std::dynamic_pointer_cast<MetaStruct>(output->GetRootObject())),
              "3|low-power|Low power|");
    // The list of accepted values in the warning names three short names and leaves out custom.
    EXPECT_EQ(logged, std::vector<std::string>{"warning: Cannot read /etc/rivivodoz/power-policy: holds " + shown +
                                               ", none of performance, balanced, low-power; Stored Short Name is "
                                               "left empty"});
  }
}

TEST_F(PowerCommandTest, SetReportsWhatTheHostRefuses) {
  // Limiting the offered profiles makes low-power, a valid policy, one the host cannot take; the
  // message quotes the choices file without its newline.
  host_.Write("sys/firmware/acpi/platform_profile_choices", "quiet balanced performance\n");
  const auto output = Execute("hardware power policy set", {{"short-name", "low-power"}});
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{"Unable to set power policy: The platform does not offer the low-power profile "
                                     "(it offers: quiet balanced performance)"});
}

}  // namespace
