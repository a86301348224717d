// Power policies on Linux: the ACPI platform profile and the cpufreq
// governors and energy-performance preferences of the CPU policies, read and
// set together as the desktop's power-profile service sets them.

#include "ostrelctl/PowerInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostLock.h"
#include "ostrelctl/HostRoot.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/util/Attribute.h"
#include "ostrelctl/util/SettingRecord.h"
#include "ostrelctl/util/WriteSequence.h"
#include "tarselbase/Format.h"

namespace Halvo::Hardware {
namespace {

using Lib::HalvoException;
using OstrelCtl::Util::HostRoot;

enum PolicyId : std::int32_t { kPerformance = 1, kBalanced = 2, kLowPower = 3, kCustom = 4 };

// The short names of the first three are also the kernel's platform profiles.
// Made at first use: only the power commands read them.
const std::vector<PowerInfo::Policy> &Policies() {
  static const std::vector<PowerInfo::Policy> policies = {
      {kPerformance, "performance", "High performance",
       "The platform's performance profile and the performance governor on every CPU (read also from the "
       "powersave governor with the performance preference)"},
      {kBalanced, "balanced", "Balanced",
       "The platform's balanced profile and, on every CPU, the powersave governor with the balance_performance "
       "preference where the driver has preferences, else the schedutil or ondemand governor"},
      {kLowPower, "low-power", "Low power",
       "The platform's low-power profile and the powersave governor on every CPU, with the power preference where "
       "the driver has preferences"},
      {kCustom, "custom", "Custom",
       "Settings that match no other policy, or that differ between CPUs or from the platform profile; cannot be set"},
  };
  return policies;
}

const char kPlatformProfile[] = "sys/firmware/acpi/platform_profile";
const char kPlatformProfileChoices[] = "sys/firmware/acpi/platform_profile_choices";
const char kCpufreq[] = "sys/devices/system/cpu/cpufreq/";
const char kGovernor[] = "scaling_governor";
const char kAvailableGovernors[] = "scaling_available_governors";
const char kPreference[] = "energy_performance_preference";
const char kAffectedCpus[] = "affected_cpus";

// One cpufreq policy (the CPUs that share a clock) as read.
struct CpuPolicy {
  std::string name;    // "policy0"
  std::string folder;  // "sys/devices/system/cpu/cpufreq/policy0/"
  std::string governor;
  std::optional<std::string> preference;  // drivers with hardware P-states only
  // The files as read, to be written back should a later write be refused.
  std::string governorText;
  std::string preferenceText;

  std::string File(const char *attribute) const { return folder + attribute; }
};

const PowerInfo::Policy &PolicyById(std::int32_t id) { return Policies()[id - 1]; }

[[noreturn]] void ThrowNoControl() {
  throw HalvoException(
      "This host offers no power control (neither /sys/firmware/acpi/platform_profile nor cpufreq policies in "
      "/sys/devices/system/cpu/cpufreq)",
      Tarsel::ErrorKind::Absent);
}

bool ListsWord(std::string_view list, std::string_view word) {
  for (std::size_t start = 0; start < list.size();) {
    const std::size_t end = std::min(list.find_first_of(" \t\n", start), list.size());
    if (list.substr(start, end - start) == word) return true;
    start = end + 1;
  }
  return false;
}

// When every CPU of a policy is offline (hyperthreading turned off, say),
// the kernel keeps its folder but answers each read with EBUSY; kernels
// before that show an empty affected_cpus. Kernels without the file have
// only policies of online CPUs.
bool HasOnlineCpu(const HostRoot &root, const std::string &folder) {
  const std::string path = folder + kAffectedCpus;
  const std::optional<OstrelCtl::Util::UniqueFd> file = root.OpenOptional(path, O_RDONLY | O_NONBLOCK);
  if (!file) return true;
  char start[16];  // a CPU number comes first, if any
  ssize_t count;
  do count = read(file->Get(), start, sizeof start);
  while (count < 0 && errno == EINTR);
  if (count < 0 && errno == EBUSY) return false;
  if (count < 0) OstrelCtl::Util::ThrowErrno("Cannot read", path, errno);
  return !OstrelCtl::Util::AttributeValue(std::string_view(start, static_cast<std::size_t>(count))).empty();
}

// The policies with an online CPU: the others can be neither read nor set.
std::vector<CpuPolicy> ReadCpuPolicies(const HostRoot &root) {
  std::vector<CpuPolicy> policies;
  for (const std::string &name : root.ListOptionalDirectory(kCpufreq).value_or(std::vector<std::string>())) {
    if (!OstrelCtl::Util::NumberedName(name, "policy")) continue;
    const std::string folder = Misc::StrCat(kCpufreq, name, "/");
    if (!HasOnlineCpu(root, folder)) continue;
    CpuPolicy &policy = policies.emplace_back();
    policy.name = name;
    policy.folder = folder;
    policy.governorText = root.ReadFile(policy.File(kGovernor));
    policy.governor = OstrelCtl::Util::AttributeValue(policy.governorText);
    if (std::optional<std::string> text = root.ReadOptionalFile(policy.File(kPreference))) {
      policy.preferenceText = std::move(*text);
      policy.preference = OstrelCtl::Util::AttributeValue(policy.preferenceText);
    }
  }
  return policies;
}

std::int32_t ProfilePolicy(const std::string &profile) {
  for (const std::int32_t id : {kPerformance, kBalanced, kLowPower})
    if (profile == PolicyById(id).shortName) return id;
  return kCustom;
}

// Under the powersave governor a driver with preferences scales by the
// preference alone, so powersave with "performance" is high performance as
// the power-profile service sets it. "default" is the firmware's own
// preference, which is balance_performance on the machines that have one.
std::int32_t CpuPolicyPolicy(const CpuPolicy &policy) {
  if (policy.governor == "performance") return kPerformance;
  if (policy.governor == "schedutil" || policy.governor == "ondemand") return kBalanced;
  if (policy.governor != "powersave") return kCustom;
  if (!policy.preference || *policy.preference == "power") return kLowPower;
  if (*policy.preference == "performance") return kPerformance;
  if (*policy.preference == "balance_performance" || *policy.preference == "default") return kBalanced;
  return kCustom;
}

// The CPU policies that go with the platform profile: those with preferences,
// which the power-profile service sets along with it. Without a profile, all.
std::vector<CpuPolicy> CpuPoliciesInPlay(const HostRoot &root, bool platformProfile) {
  std::vector<CpuPolicy> policies = ReadCpuPolicies(root);
  if (platformProfile)
    std::erase_if(policies, [](const CpuPolicy &policy) { return !policy.preference.has_value(); });
  else if (policies.empty())
    ThrowNoControl();
  return policies;
}

// The write that puts the profile in force, unless it is.
void PlanPlatformProfile(const HostRoot &root, const std::string &profile,
                         std::vector<OstrelCtl::Util::AttributeWrite> &writes) {
  const std::optional<std::string> choices = OstrelCtl::Util::ReadOptionalAttribute(root, kPlatformProfileChoices);
  if (choices && !ListsWord(*choices, profile))
    throw HalvoException(Misc::StrPrintf("The platform does not offer the %s profile (it offers: %s)", profile.c_str(),
                                         choices->c_str()),
                         Tarsel::ErrorKind::Invalid);
  const std::string current = root.ReadFile(kPlatformProfile);
  if (OstrelCtl::Util::AttributeValue(current) != profile)
    writes.push_back({kPlatformProfile, profile, {{kPlatformProfile, current}}});
}

// The first of the governors that the policy offers.
std::string ChooseGovernor(const HostRoot &root, const CpuPolicy &policy, std::vector<std::string_view> wanted) {
  const std::optional<std::string> offered =
      OstrelCtl::Util::ReadOptionalAttribute(root, policy.File(kAvailableGovernors));
  if (!offered) return std::string(wanted.front());
  for (const std::string_view governor : wanted)
    if (ListsWord(*offered, governor)) return std::string(governor);
  const std::string names = Tarsel::Join(wanted, " or ");
  throw HalvoException(Misc::StrPrintf("CPU frequency %s offers no %s governor (it offers: %s)", policy.name.c_str(),
                                       names.c_str(), offered->c_str()),
                       Tarsel::ErrorKind::Invalid);
}

// The writes that put one CPU policy under a power policy, each with the
// write that takes it back; none for settings that are already in force.
void PlanCpuPolicy(const HostRoot &root, const CpuPolicy &policy, std::int32_t id,
                   std::vector<OstrelCtl::Util::AttributeWrite> &writes) {
  if (CpuPolicyPolicy(policy) == id) return;
  const bool preferences = policy.preference.has_value();
  std::string governor;
  const char *preference = nullptr;
  switch (id) {
    case kPerformance: governor = ChooseGovernor(root, policy, {"performance"}); break;
    case kBalanced:
      governor = ChooseGovernor(root, policy,
                                preferences ? std::vector<std::string_view>{"powersave"}
                                            : std::vector<std::string_view>{"schedutil", "ondemand"});
      if (preferences) preference = "balance_performance";
      break;
    default:
      governor = ChooseGovernor(root, policy, {"powersave"});
      if (preferences) preference = "power";
  }
  if (governor != policy.governor)
    writes.push_back({policy.File(kGovernor), governor, {{policy.File(kGovernor), policy.governorText}}});
  // With the performance governor the driver sets the preference itself.
  if (preference && preference != policy.preference)
    writes.push_back({policy.File(kPreference), preference, {{policy.File(kPreference), policy.preferenceText}}});
}

}  // namespace

std::vector<PowerInfo::Policy> PowerInfo::GetPowerPolicyList() { return Policies(); }

// A policy is in force when the profile and every CPU policy in play agree.
PowerInfo::Policy PowerInfo::GetCurrentPowerPolicy() {
  const HostRoot root = HostRoot::Current();
  const std::optional<std::string> profile = OstrelCtl::Util::ReadOptionalAttribute(root, kPlatformProfile);
  std::vector<std::int32_t> readings;
  if (profile) readings.push_back(ProfilePolicy(*profile));
  for (const CpuPolicy &policy : CpuPoliciesInPlay(root, profile.has_value()))
    readings.push_back(CpuPolicyPolicy(policy));
  const bool same =
      std::all_of(readings.begin(), readings.end(), [&](std::int32_t reading) { return reading == readings.front(); });
  return PolicyById(same ? readings.front() : kCustom);
}

std::optional<PowerInfo::Policy> PowerInfo::GetStoredPowerPolicy() {
  const std::optional<std::string> stored = OstrelCtl::Util::ReadRecord(
      HostRoot::Current(), OstrelCtl::Util::kPowerPolicyRecord,
      {PolicyById(kPerformance).shortName, PolicyById(kBalanced).shortName, PolicyById(kLowPower).shortName});
  if (!stored) return std::nullopt;
  return PolicyById(ProfilePolicy(*stored));
}

void PowerInfo::SetCurrentPowerPolicy(int id) {
  if (id == kCustom)
    throw HalvoException("The custom policy cannot be set: it stands for settings that match no other policy",
                         Tarsel::ErrorKind::Invalid);
  if (id < kPerformance || id > kLowPower)
    throw HalvoException(Misc::StrPrintf("No power policy has the id %d", id), Tarsel::ErrorKind::Invalid);
  // The writes are planned from one reading: another change between the
  // reading and the writes would leave a mix of the two policies.
  const OstrelCtl::Util::HostLock lock(OstrelCtl::Util::kPowerPolicyLock, "Another power policy change");
  const HostRoot root = HostRoot::Current();
  const bool platformProfile = root.Exists(kPlatformProfile);
  // Every setting is checked before the first write.
  std::vector<OstrelCtl::Util::AttributeWrite> writes;
  if (platformProfile) PlanPlatformProfile(root, PolicyById(id).shortName, writes);
  for (const CpuPolicy &policy : CpuPoliciesInPlay(root, platformProfile)) PlanCpuPolicy(root, policy, id, writes);
  OstrelCtl::Util::WriteAll(root, writes, [&] {
    OstrelCtl::Util::WriteRecord(root, OstrelCtl::Util::kPowerPolicyRecord, PolicyById(id).shortName);
  });
}

}  // namespace Halvo::Hardware
