/*
 * Reads a PCI function's link speed, link width and AER error counters from its sysfs folder into
 * a PciLinkHealth, and parses the kernel's text for each. Attributes that are missing, empty or
 * report an unknown speed become nullopt. Present but unparsable text throws through
 * Util::ThrowMalformed and fails the whole read. Degraded compares the current and maximum widths.
 */
#include "ostrelctl/pci/PciLink.h"

#include <cstdint>
#include <limits>

#include "ostrelctl/SysfsText.h"
#include "ostrelctl/pci/PciHost.h"
#include "ostrelctl/util/Attribute.h"

namespace OstrelCtl::Hardware {
namespace {

// The maximum width the kernel gives when the function shows none.
const std::uint32_t kUnknownWidth = 255;

// Far beyond any PCI Express rate, and small enough that MT/s fit 32 bits.
const std::uint64_t kMaxGigaTransfers = 1000;

// Only ASCII letters, digits and underscore, and at least one character.
bool IsCounterName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (!(c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

std::optional<std::int64_t> ParseCount(std::string_view text) {
  const std::optional<std::uint64_t> count = Util::ParseUnsigned(text, 10);
  // Counts above the int64 maximum are rejected so they fit the signed fields.
  if (!count || *count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(*count);
}

// "2.5" as 2500: whole gigatransfers and at most three decimals.
std::optional<std::uint32_t> MegaTransfers(std::string_view number) {
  const std::size_t point = number.find('.');
  const std::optional<std::uint64_t> whole = Util::ParseUnsigned(number.substr(0, point), 10);
  if (!whole || *whole > kMaxGigaTransfers) return std::nullopt;
  std::uint64_t fraction = 0;
  if (point != std::string_view::npos) {
    const std::string_view decimals = number.substr(point + 1);
    const std::optional<std::uint64_t> digits = Util::ParseUnsigned(decimals, 10);
    if (!digits || decimals.size() > 3) return std::nullopt;
    fraction = *digits;
    for (std::size_t scale = decimals.size(); scale < 3; ++scale) fraction *= 10;
  }
  return static_cast<std::uint32_t>(*whole * 1000 + fraction);
}

// The folder's attribute without its line end; an empty one, as captured
// trees keep where the kernel had nothing to say, counts as absent.
std::optional<std::string> Value(const Util::HostFolder &folder, const char *name) {
  std::optional<std::string> text = folder.ReadOptionalFile(name);
  if (!text) return std::nullopt;
  *text = Util::AttributeValue(*text);
  if (text->empty()) return std::nullopt;
  return text;
}

std::string PathOf(const Util::HostFolder &folder, const char *name) { return folder.Path() + "/" + name; }

std::optional<std::uint32_t> ReadSpeed(const Util::HostFolder &folder, const char *name) {
  const std::optional<std::string> text = Value(folder, name);
  // "Unknown" speeds are nullopt rather than malformed.
  if (!text || IsUnknownLinkSpeed(*text)) return std::nullopt;
  const std::optional<std::uint32_t> speed = ParseLinkSpeed(*text);
  if (!speed) Util::ThrowMalformed(PathOf(folder, name), *text);
  return speed;
}

std::optional<std::uint32_t> ReadWidth(const Util::HostFolder &folder, const char *name) {
  const std::optional<std::string> text = Value(folder, name);
  if (!text) return std::nullopt;
  const std::optional<std::uint64_t> width = Util::ParseUnsigned(*text, 10);
  // Widths above 32 bits are malformed.
  if (!width || *width > UINT32_MAX) Util::ThrowMalformed(PathOf(folder, name), *text);
  return static_cast<std::uint32_t>(*width);
}

std::optional<std::int64_t> ReadCounters(const Util::HostFolder &folder, const char *name, std::string_view total) {
  const std::optional<std::string> text = Value(folder, name);
  if (!text) return std::nullopt;
  const std::optional<std::int64_t> count = ParseAerCounters(*text, total);
  if (!count) Util::ThrowMalformed(PathOf(folder, name), *text);
  return count;
}

std::optional<std::int64_t> ReadCount(const Util::HostFolder &folder, const char *name) {
  const std::optional<std::string> text = Value(folder, name);
  if (!text) return std::nullopt;
  const std::optional<std::int64_t> count = ParseCount(*text);
  if (!count) Util::ThrowMalformed(PathOf(folder, name), *text);
  return count;
}

}  // namespace

bool PciLinkHealth::Degraded() const {
  // A link that is not up (width 0, as empty slots show) is no narrower link.
  return currentWidth && maxWidth && *currentWidth > 0 && *currentWidth < *maxWidth;
}

std::optional<std::uint32_t> ParseLinkSpeed(std::string_view text) {
  const std::string_view unit = " GT/s";
  // Any text after " GT/s" other than " PCIe" is rejected. "8.0 GT/s PCIe" gives 8000.
  const std::size_t at = text.find(unit);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(at + unit.size());
  if (!rest.empty() && rest != " PCIe") return std::nullopt;
  return MegaTransfers(text.substr(0, at));
}

bool IsUnknownLinkSpeed(std::string_view text) { return text == "Unknown" || text == "Unknown speed"; }

// Each line must be "NAME count". The result is the count of the line named totalName. Text
// without that line, including empty text, gives nullopt. "X 2\nTOTAL_ERR_COR 2\n" gives 2,
// because the trailing newline leaves no line after the total.
std::optional<std::int64_t> ParseAerCounters(std::string_view text, std::string_view totalName) {
  std::optional<std::int64_t> total;
  while (!text.empty()) {
    // A line after the total's is not the kernel's.
    if (total) return std::nullopt;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, blank);
    const std::optional<std::int64_t> count = ParseCount(line.substr(blank + 1));
    if (!IsCounterName(name) || !count) return std::nullopt;
    if (name == totalName) total = count;
  }
  return total;
}

PciLinkHealth ReadPciLinkHealth(const Util::HostRoot &root, const std::string &address) {
  // Each attribute below is read on its own, but a malformed one throws for the whole call.
  const Util::HostFolder folder = root.OpenFolder(PciHost::FunctionPath(address));
  std::optional<std::uint32_t> currentWidth = ReadWidth(folder, "current_link_width");
  std::optional<std::uint32_t> maxWidth = ReadWidth(folder, "max_link_width");
  // A function with no link registers (one integrated in the root complex)
  // has an unknown maximum, and its current width of 0 is none either.
  if (maxWidth == kUnknownWidth) currentWidth = maxWidth = std::nullopt;
  return {
      .currentSpeed = ReadSpeed(folder, "current_link_speed"),
      .maxSpeed = ReadSpeed(folder, "max_link_speed"),
      .currentWidth = currentWidth,
      .maxWidth = maxWidth,
      .correctableErrors = ReadCounters(folder, "aer_dev_correctable", "TOTAL_ERR_COR"),
      .nonFatalErrors = ReadCounters(folder, "aer_dev_nonfatal", "TOTAL_ERR_NONFATAL"),
      .fatalErrors = ReadCounters(folder, "aer_dev_fatal", "TOTAL_ERR_FATAL"),
      .rootPortCorrectableErrors = ReadCount(folder, "aer_rootport_total_err_cor"),
      .rootPortNonFatalErrors = ReadCount(folder, "aer_rootport_total_err_nonfatal"),
      .rootPortFatalErrors = ReadCount(folder, "aer_rootport_total_err_fatal"),
  };
}

}  // namespace OstrelCtl::Hardware
