/*
 * Decodes two kernel text formats: the "Key: amount kB" lines of /proc/meminfo and the bracketed
 * choice in a sysfs attribute.
 */
#include "ostrelctl/memory/MemoryTexts.h"

#include <sstream>

#include "ostrelctl/HostRoot.h"
#include "ostrelctl/SysfsText.h"

namespace OstrelCtl::Hardware {

std::optional<std::uint64_t> MeminfoKibibytes(std::string_view text, std::string_view key, const std::string &path) {
  std::istringstream lines{std::string(text)};
  // The first field keeps its colon, so the label needs one to compare equal.
  const std::string label = std::string(key) + ":";
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name, amount, unit;
    fields >> name >> amount >> unit;
    // Only the first line with the label counts; later duplicates are never read.
    if (name != label) continue;
    const std::optional<std::uint64_t> kibibytes = Util::ParseUnsigned(amount, 10);
    // The bound keeps the caller's multiplication by 1024 within 64 bits.
    if (!kibibytes || unit != "kB" || *kibibytes > UINT64_MAX / 1024)
      Util::ThrowBadContent(path, std::string(key) + " is not a size in kB");
    return kibibytes;
  }
  return std::nullopt;
}

std::optional<std::string> ChosenWord(std::string_view text) {
  const std::size_t open = text.find('[');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find(']', open);
  if (close == std::string_view::npos || close == open + 1) return std::nullopt;
  // Example: in "always [madvise] never" open is 7 and close is 15, so the 7 characters after open
  // give "madvise".
  return std::string(text.substr(open + 1, close - open - 1));
}

}  // namespace OstrelCtl::Hardware
