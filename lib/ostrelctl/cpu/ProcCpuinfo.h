#pragma once
// What /proc/cpuinfo says of each online processor.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ostrelctl/HostRoot.h"

namespace OstrelCtl::Hardware {

struct CpuinfoEntry {
  std::uint32_t family = 0;
  std::uint32_t model = 0;
  std::uint32_t stepping = 0;
  std::string brand;
  double megahertz = 0;
  std::optional<std::uint32_t> apicId;
  std::optional<std::uint32_t> microcode;
  std::string flags;  // blank-separated, as the kernel lists them

  bool HasFlag(const std::string &flag) const;
};

// Entries by the "processor" number of the text of /proc/cpuinfo. Fields the
// text lacks or does not spell as numbers keep their defaults; nothing in it
// is an error.
std::unordered_map<std::uint32_t, CpuinfoEntry> ParseProcCpuinfo(std::string_view text);

// The host's /proc/cpuinfo parsed; a missing file throws HalvoException.
std::unordered_map<std::uint32_t, CpuinfoEntry> ReadProcCpuinfo(const Util::HostRoot &root);

}  // namespace OstrelCtl::Hardware
