#pragma once
// The state of a PCI Express function's link and the counts of its advanced
// error reporting (AER), from the kernel's attributes in its sysfs folder.
// A function that is not PCI Express, or a kernel that does not report one
// of these, has no such attribute: its value is then unknown (nullopt),
// which is never the same as a count of zero.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrelctl/HostRoot.h"

namespace OstrelCtl::Hardware {

struct PciLinkHealth {
  // Transfer rate per lane in MT/s (8.0 GT/s is 8000); unknown as well when
  // the kernel cannot name the rate.
  std::optional<std::uint32_t> currentSpeed;
  std::optional<std::uint32_t> maxSpeed;
  // Lanes; 0 for a link that is not up. Both unknown for a function without
  // link registers, whose maximum the kernel gives as 255.
  std::optional<std::uint32_t> currentWidth;
  std::optional<std::uint32_t> maxWidth;
  // Errors the function reported since boot.
  std::optional<std::int64_t> correctableErrors;
  std::optional<std::int64_t> nonFatalErrors;
  std::optional<std::int64_t> fatalErrors;
  // Error messages a root port received from the functions below it.
  std::optional<std::int64_t> rootPortCorrectableErrors;
  std::optional<std::int64_t> rootPortNonFatalErrors;
  std::optional<std::int64_t> rootPortFatalErrors;

  // The link is up on fewer lanes than both ends can use. The rate is not
  // looked at: power saving lowers it on an idle link.
  bool Degraded() const;
};

// "8.0 GT/s PCIe" (older kernels: "8 GT/s") as 8000; nullopt for anything
// else, the kernel's "Unknown" among it.
std::optional<std::uint32_t> ParseLinkSpeed(std::string_view text);
// The word the kernel gives for a rate it has no name for: "Unknown", and
// "Unknown speed" on older kernels.
bool IsUnknownLinkSpeed(std::string_view text);
// The total of an AER counter file: lines "NAME COUNT", the last of them
// "<totalName> COUNT" (TOTAL_ERR_COR, ...). nullopt for any other text, a
// count beyond what a signed 64-bit value holds included.
std::optional<std::int64_t> ParseAerCounters(std::string_view text, std::string_view totalName);

// Throws HalvoException naming the file when an attribute holds text the
// kernel does not write.
PciLinkHealth ReadPciLinkHealth(const Util::HostRoot &root, const std::string &address);

}  // namespace OstrelCtl::Hardware
