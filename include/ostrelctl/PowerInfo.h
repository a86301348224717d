#pragma once
// The host's power policy: how it trades speed for energy.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Halvo::Hardware {

class PowerInfo {
 public:
  struct Policy {
    std::int32_t id;
    std::string shortName;
    std::string name;
    std::string description;  // how the host applies it
  };

  // 1 "performance", 2 "balanced", 3 "low-power" and 4 "custom", in that order.
  static std::vector<Policy> GetPowerPolicyList();

  // From the ACPI platform profile where the host has one, together with the
  // CPU policies that have energy-performance preferences; without a profile,
  // from the cpufreq governor and preference of every CPU policy. "custom"
  // when they match no policy or disagree. CPU policies without an online
  // CPU do not count. Throws HalvoException on a host with neither source.
  static Policy GetCurrentPowerPolicy();

  // The policy the host keeps across reboots: the last one set, which the
  // boot service puts back; nullopt when none was set. Throws HalvoException
  // for a record that names no policy that can be set.
  static std::optional<Policy> GetStoredPowerPolicy();

  // Applies policy 1, 2 or 3 to the same settings that GetCurrentPowerPolicy
  // reads, and keeps it as the stored policy, also when it was in force
  // already. Throws HalvoException for "custom", an unknown id, a setting the
  // host does not offer (nothing is written then), or a refused write or
  // record (the writes made before it are undone).
  static void SetCurrentPowerPolicy(int id);
};

}  // namespace Halvo::Hardware
