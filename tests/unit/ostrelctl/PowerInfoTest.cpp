#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ostrelctl/PowerInfo.h"
#include "support/HalvoMessage.h"
#include "support/TempTree.h"
#include "support/Unprivileged.h"

namespace {

using Halvo::Hardware::PowerInfo;
using TestSupport::HalvoMessageOf;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

const std::string kPolicy0 = "sys/devices/system/cpu/cpufreq/policy0/";
const std::string kPolicy1 = "sys/devices/system/cpu/cpufreq/policy1/";
const std::string kProfile = "sys/firmware/acpi/platform_profile";
const std::string kPreference0 = kPolicy0 + "energy_performance_preference";
const std::string kPreference1 = kPolicy1 + "energy_performance_preference";

// Fixture hosts: intel_pstate with energy-performance preferences (powersave
// and balance_performance on both policies), acpi-cpufreq (schedutil on
// both), and a platform profile (low-power) over one amd-pstate policy
// (powersave and power) that agrees with it.
const char kPstate[] = "power-intel-pstate";
const char kAcpi[] = "power-acpi-cpufreq";
const char kPlatform[] = "power-platform-profile";

using Change = std::function<void(const TempTree &)>;

Change Writes(std::map<std::string, std::string> files) {
  return [files](const TempTree &host) {
    for (const auto &[path, content] : files) host.Write(path, content);
  };
}

// A driver without energy-performance preferences: intel_pstate without
// hardware P-states offers only its own performance and powersave.
const Change kNoPreferences = [](const TempTree &host) {
  for (const std::string &file : {kPreference0, kPreference1}) std::filesystem::remove(host.Path() / file);
};

// A host whose power lock is already there, open to every user: the files a
// set leaves are then those of the policy alone.
TempTree HostWithLock(const std::string &fixture) {
  TempTree host = TempTree::FromFixtureHost(fixture);
  host.Write("run/rivivodoz/power.lock", "");
  std::filesystem::permissions(host.Path() / "run/rivivodoz/power.lock", std::filesystem::perms::all);
  return host;
}

const char kRecord[] = "etc/rivivodoz/power-policy";

// The host's files that changed, with their new content; the record aside.
std::map<std::string, std::string> Changes(const std::map<std::string, std::string> &before, const TempTree &host) {
  std::map<std::string, std::string> changed;
  for (const auto &[path, content] : host.Contents())
    if (path != kRecord && before.at(path) != content) changed[path] = content;
  return changed;
}

TEST(PowerInfo, ListsTheFourPoliciesInIdOrder) {
  std::vector<std::string> shortNames, names;
  std::vector<int> ids;
  for (const PowerInfo::Policy &policy : PowerInfo::GetPowerPolicyList()) {
    ids.push_back(policy.id);
    shortNames.push_back(policy.shortName);
    names.push_back(policy.name);
    EXPECT_FALSE(policy.description.empty());
  }
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(shortNames, (std::vector<std::string>{"performance", "balanced", "low-power", "custom"}));
  EXPECT_EQ(names, (std::vector<std::string>{"High performance", "Balanced", "Low power", "Custom"}));
}

TEST(PowerInfo, ReadsThePolicyInForce) {
  struct Case {
    const char *host;
    Change change;
    const char *shortName;
  };
  const Case cases[] = {
      {kPlatform, Writes({}), "low-power"},
      {kPlatform, Writes({{kProfile, "performance\n"}, {kPreference0, "performance\n"}}), "performance"},
      {kPlatform, Writes({{kProfile, "quiet\n"}}), "custom"},
      // The profile counts with the CPUs that have preferences: they must agree.
      {kPlatform, Writes({{kPolicy0 + "scaling_governor", "performance\n"}}), "custom"},
      {kPlatform, Writes({{kProfile, "balanced\n"}}), "custom"},
      {kPlatform,
       [](const TempTree &host) {
         std::filesystem::remove(host.Path() / kPreference0);
         host.Write(kPolicy0 + "scaling_governor", "performance\n");
       },
       "low-power"},
      {kPstate, Writes({}), "balanced"},
      // powersave with the performance preference, as the power-profile service sets it.
      {kPstate, Writes({{kPreference0, "performance\n"}, {kPreference1, "performance\n"}}), "performance"},
      {kPstate, Writes({{kPolicy0 + "energy_performance_preference", "default\n"}}), "balanced"},
      {kPstate,
       Writes({{kPolicy0 + "energy_performance_preference", "power\n"},
               {kPolicy1 + "energy_performance_preference", "power\n"}}),
       "low-power"},
      {kPstate,
       Writes({{kPolicy0 + "scaling_governor", "performance\n"}, {kPolicy1 + "scaling_governor", "performance\n"}}),
       "performance"},
      // Settings that differ between CPUs, or that no policy makes.
      {kPstate, Writes({{kPolicy1 + "scaling_governor", "performance\n"}}), "custom"},
      {kPstate, Writes({{kPolicy1 + "energy_performance_preference", "power\n"}}), "custom"},
      {kPstate,
       Writes({{kPolicy0 + "energy_performance_preference", "balance_power\n"},
               {kPolicy1 + "energy_performance_preference", "balance_power\n"}}),
       "custom"},
      {kAcpi, Writes({}), "balanced"},
      {kAcpi, Writes({{kPolicy0 + "scaling_governor", "ondemand\n"}}), "balanced"},
      {kAcpi, Writes({{kPolicy0 + "scaling_governor", "powersave\n"}, {kPolicy1 + "scaling_governor", "powersave\n"}}),
       "low-power"},
      {kAcpi, Writes({{kPolicy0 + "scaling_governor", "userspace\n"}, {kPolicy1 + "scaling_governor", "userspace\n"}}),
       "custom"},
  };
  for (const Case &each : cases) {
    const TempTree host = HostWithLock(each.host);
    each.change(host);
    ScopedHost setting(host.Path());
    EXPECT_EQ(PowerInfo::GetCurrentPowerPolicy().shortName, each.shortName) << each.host << " " << each.shortName;
  }
}

TEST(PowerInfo, SetAppliesThePolicyTheSameWayToEveryCpu) {
  struct Case {
    const char *host;
    Change change;
    int id;
    std::map<std::string, std::string> written;
  };
  const std::string kPerformanceText = "performance\n";
  const Case cases[] = {
      // The profile and the CPUs with preferences are set together.
      {kPlatform, Writes({}), 1, {{kProfile, "performance"}, {kPolicy0 + "scaling_governor", "performance"}}},
      {kPlatform, Writes({}), 2, {{kProfile, "balanced"}, {kPreference0, "balance_performance"}}},
      {kPlatform, Writes({}), 3, {}},  // already in force: nothing is written
      {kPlatform,
       Writes({{kPolicy0 + "scaling_governor", kPerformanceText}}),
       3,
       {{kPolicy0 + "scaling_governor", "powersave"}}},
      {kPlatform, kNoPreferences, 1, {{kProfile, "performance"}}},
      {kPstate, Writes({{kPreference0, kPerformanceText}, {kPreference1, kPerformanceText}}), 1, {}},
      // The driver sets the preference itself under the performance governor.
      {kPstate,
       Writes({}),
       1,
       {{kPolicy0 + "scaling_governor", "performance"}, {kPolicy1 + "scaling_governor", "performance"}}},
      {kPstate,
       Writes({}),
       3,
       {{kPolicy0 + "energy_performance_preference", "power"}, {kPolicy1 + "energy_performance_preference", "power"}}},
      {kPstate,
       Writes({{kPolicy0 + "scaling_governor", kPerformanceText},
               {kPolicy0 + "energy_performance_preference", kPerformanceText}}),
       2,
       {{kPolicy0 + "scaling_governor", "powersave"},
        {kPolicy0 + "energy_performance_preference", "balance_performance"}}},
      {kAcpi,
       Writes({}),
       3,
       {{kPolicy0 + "scaling_governor", "powersave"}, {kPolicy1 + "scaling_governor", "powersave"}}},
      {kAcpi,
       Writes({{kPolicy0 + "scaling_governor", kPerformanceText}, {kPolicy1 + "scaling_governor", kPerformanceText}}),
       2,
       {{kPolicy0 + "scaling_governor", "schedutil"}, {kPolicy1 + "scaling_governor", "schedutil"}}},
      // Without schedutil, ondemand scales the frequency.
      {kAcpi,
       Writes({{kPolicy0 + "scaling_available_governors", "ondemand powersave performance\n"},
               {kPolicy0 + "scaling_governor", kPerformanceText}}),
       2,
       {{kPolicy0 + "scaling_governor", "ondemand"}}},
  };
  for (const Case &each : cases) {
    const TempTree host = HostWithLock(each.host);
    each.change(host);
    const std::map<std::string, std::string> before = host.Contents();
    ScopedHost setting(host.Path());
    PowerInfo::SetCurrentPowerPolicy(each.id);
    EXPECT_EQ(Changes(before, host), each.written) << each.host << " " << each.id;
    // Kept for boot, also when it was in force already.
    const std::string shortName = PowerInfo::GetPowerPolicyList()[each.id - 1].shortName;
    EXPECT_EQ(host.Read(kRecord), shortName + "\n") << each.host << " " << each.id;
    EXPECT_EQ(PowerInfo::GetStoredPowerPolicy()->id, each.id);
  }
}

// A record that cannot be written takes the change back; one that was not
// written by the tool is reported, not read as a policy.
TEST(PowerInfo, TheRecordBelongsToTheChange) {
  const TempTree host = HostWithLock(kAcpi);
  ScopedHost setting(host.Path());
  EXPECT_EQ(PowerInfo::GetStoredPowerPolicy(), std::nullopt);
  std::filesystem::create_directories(host.Path() / kRecord);
  const std::map<std::string, std::string> before = host.Contents();
  EXPECT_EQ(HalvoMessageOf([] { PowerInfo::SetCurrentPowerPolicy(1); }),
            "Cannot read /etc/rivivodoz/power-policy: not a regular file");
  EXPECT_EQ(host.Contents(), before);

  std::filesystem::remove(host.Path() / kRecord);
  host.Write(kRecord, "turbo\n");
  EXPECT_EQ(HalvoMessageOf([] { PowerInfo::GetStoredPowerPolicy(); }),
            "Cannot read /etc/rivivodoz/power-policy: holds 'turbo', none of performance, balanced, low-power");
}

TEST(PowerInfo, SetRefusesWhatTheHostCannotDoBeforeWritingAnything) {
  struct Case {
    const char *host;
    Change change;
    int id;
    std::string message;
  };
  const Case cases[] = {
      {kPstate, Writes({}), 4, "The custom policy cannot be set: it stands for settings that match no other policy"},
      {kPstate, Writes({}), 0, "No power policy has the id 0"},
      {kPstate, Writes({}), -1, "No power policy has the id -1"},
      {kPlatform, Writes({{"sys/firmware/acpi/platform_profile_choices", "cool quiet balanced performance\n"}}), 3,
       "The platform does not offer the low-power profile (it offers: cool quiet balanced performance)"},
      {kAcpi,
       Writes({{kPolicy1 + "scaling_available_governors", "userspace performance\n"},
               {kPolicy1 + "scaling_governor", "performance\n"}}),
       2, "CPU frequency policy1 offers no schedutil or ondemand governor (it offers: userspace performance)"},
      {kPstate, Writes({{kPolicy1 + "scaling_available_governors", "performance\n"}}), 3,
       "CPU frequency policy1 offers no powersave governor (it offers: performance)"},
      // intel_pstate without preferences has no governor that balances.
      {kPstate, kNoPreferences, 2,
       "CPU frequency policy0 offers no schedutil or ondemand governor (it offers: performance powersave)"},
      // The profile is not written when a CPU cannot follow it.
      {kPlatform,
       Writes({{kPolicy0 + "scaling_available_governors", "performance\n"},
               {kPolicy0 + "scaling_governor", "performance\n"}}),
       2, "CPU frequency policy0 offers no powersave governor (it offers: performance)"},
  };
  for (const Case &each : cases) {
    const TempTree host = HostWithLock(each.host);
    each.change(host);
    const std::map<std::string, std::string> before = host.Contents();
    ScopedHost setting(host.Path());
    EXPECT_EQ(HalvoMessageOf([&] { PowerInfo::SetCurrentPowerPolicy(each.id); }), each.message);
    EXPECT_EQ(host.Contents(), before) << each.message;
  }
}

// With every CPU of a policy offline the kernel keeps the policy's folder
// but none of its files can be read; an empty affected_cpus tells.
// Two sets at once end under one of the policies asked for, never a mix.
TEST(PowerInfo, ConcurrentSetsEndUnderOnePolicy) {
  const TempTree host = HostWithLock(kAcpi);
  ScopedHost setting(host.Path());
  int mixed = 0;
  for (int round = 0; round < 50; ++round) {
    std::atomic<bool> start{false};
    const auto set = [&start](int id) {
      while (!start) std::this_thread::yield();
      PowerInfo::SetCurrentPowerPolicy(id);
    };
    std::thread performance(set, 1), lowPower(set, 3);
    start = true;
    performance.join();
    lowPower.join();
    const int id = PowerInfo::GetCurrentPowerPolicy().id;
    mixed += id != 1 && id != 3;
  }
  EXPECT_EQ(mixed, 0);
}

TEST(PowerInfo, PoliciesWithoutAnOnlineCpuAreNeitherReadNorSet) {
  for (const char *fixture : {kPstate, kPlatform}) {
    const TempTree host = TempTree::FromFixtureHost(fixture);
    host.Write("sys/devices/system/cpu/cpufreq/policy2/affected_cpus", "\n");
    ScopedHost setting(host.Path());
    EXPECT_EQ(PowerInfo::GetCurrentPowerPolicy().shortName, fixture == kPstate ? "balanced" : "low-power");
    PowerInfo::SetCurrentPowerPolicy(1);
    EXPECT_EQ(PowerInfo::GetCurrentPowerPolicy().shortName, "performance") << fixture;
    EXPECT_EQ(host.Read(kPolicy0 + "scaling_governor"), "performance");
  }
}

TEST(PowerInfo, AHostWithoutPowerControlIsAnError) {
  const TempTree host;
  ScopedHost setting(host.Path());
  const std::string message =
      "This host offers no power control (neither /sys/firmware/acpi/platform_profile nor cpufreq policies in "
      "/sys/devices/system/cpu/cpufreq)";
  EXPECT_EQ(HalvoMessageOf([] { PowerInfo::GetCurrentPowerPolicy(); }), message);
  EXPECT_EQ(HalvoMessageOf([] { PowerInfo::SetCurrentPowerPolicy(1); }), message);
}

// Only root may write cpufreq and profile files. Here the files written
// first let everyone write and a later one does not: the earlier changes are
// taken back.
TEST(PowerInfo, ARefusedWriteLeavesEveryPolicyAsItWas) {
  struct Case {
    const char *host;
    std::vector<std::string> writable;
    int id;
    const char *refused;
  };
  const Case cases[] = {
      {kPstate, {kPolicy0 + "scaling_governor", kPreference0}, 3, "cpufreq/policy1/energy_performance_preference"},
      {kPlatform, {kProfile}, 1, "cpufreq/policy0/scaling_governor"},
  };
  for (const Case &each : cases) {
    const TempTree host = HostWithLock(each.host);
    for (const std::string &file : each.writable)
      std::filesystem::permissions(host.Path() / file, std::filesystem::perms::all);
    TestSupport::OpenToEveryone(host.Path());
    const std::map<std::string, std::string> before = host.Contents();
    ScopedHost setting(host.Path());
    EXPECT_EXIT(
        {
          TestSupport::BecomeUnprivileged();
          std::fprintf(stderr, "%s\n", HalvoMessageOf([&] { PowerInfo::SetCurrentPowerPolicy(each.id); }).c_str());
          std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        std::string("Cannot write /sys/devices/system/cpu/") + each.refused + ": Permission denied");
    EXPECT_EQ(host.Contents(), before) << each.host;
  }
}

}  // namespace
