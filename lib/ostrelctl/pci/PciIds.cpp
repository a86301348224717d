/*
 * Names PCI vendors, devices and classes by indexing a mapped pci.ids text. One pass records the
 * offset of each vendor line and each "C xx" class line. A lookup then scans only the indented
 * lines after that offset. Installed keeps one process-wide instance and reloads it when the
 * setting's environment value changes. Device names are cached after their first lookup.
 */
#include "ostrelctl/pci/PciIds.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ostrelctl/SysfsText.h"
#include "tarselbase/Settings.h"

namespace OstrelCtl::Hardware {
namespace {

// Places that are tried when the setting does not name a database.
const char *const kInstalledPaths[] = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids", "/usr/share/pci.ids"};

// The id at the start of line, of exactly digits hexadecimal digits followed
// by a blank; nullopt for any other line.
std::optional<unsigned> LeadingId(std::string_view line, int digits) {
  const auto size = static_cast<std::size_t>(digits);
  // The id must be followed directly by a blank. With digits 4, "abcd  Name" gives 0xabcd.
  if (line.size() <= size || line[size] != ' ') return std::nullopt;
  const std::optional<std::uint64_t> id = Util::ParseUnsigned(line.substr(0, size), 16);
  if (!id) return std::nullopt;
  return static_cast<unsigned>(*id);
}

// The name after the id and its blanks.
std::string_view NameAfter(std::string_view line, std::size_t idEnd) {
  const std::size_t start = line.find_first_not_of(' ', idEnd);
  // An empty view when only blanks follow the id.
  return start == std::string_view::npos ? std::string_view() : line.substr(start);
}

}  // namespace

// Loaded once, and again only when the setting changes.
const PciIds &PciIds::Installed() {
  // The setting value that loaded was built from. An unset variable counts as "".
  static std::string loadedSetting;
  static std::unique_ptr<PciIds> loaded;
  const char *value = std::getenv(Tarsel::Settings::kPciIds);
  const std::string setting = value ? value : "";
  if (!loaded || setting != loadedSetting) {
    loaded = std::make_unique<PciIds>(Util::MapToolData(Tarsel::Settings::kPciIds, kInstalledPaths));
    loadedSetting = setting;
  }
  return *loaded;
}

// Without a database every name stays empty.
PciIds::PciIds(std::unique_ptr<Util::MappedFile> database) : database_(std::move(database)) {
  // text_ views into the mapping, which database_ keeps alive for the object's lifetime.
  if (database_) text_ = database_->Text();
  Index();
}

void PciIds::Index() {
  for (std::size_t start = 0; start < text_.size();) {
    const std::size_t end = std::min(text_.find('\n', start), text_.size());
    const std::string_view line = text_.substr(start, end - start);
    // "C 02  Name" maps base class 0x02 to the offset of its line. Other lines with a four-digit
    // id and a blank are vendor lines. emplace keeps the first offset when an id repeats.
    if (line.starts_with("C ")) {
      if (const std::optional<unsigned> base = LeadingId(line.substr(2), 2)) classes_.emplace(*base, start);
    } else if (const std::optional<unsigned> vendor = LeadingId(line, 4)) {
      vendors_.emplace(*vendor, start);
    }
    start = end + 1;
  }
}

std::string_view PciIds::ChildName(std::size_t offset, unsigned id, int digits) const {
  std::size_t start = text_.find('\n', offset);
  // Starts on the line after offset. Pre-increment steps over each newline, and the loop ends once
  // the text runs out.
  while (start != std::string_view::npos && ++start < text_.size()) {
    const std::size_t end = std::min(text_.find('\n', start), text_.size());
    const std::string_view line = text_.substr(start, end - start);
    // Blank and "#" lines are passed over. Any other line not starting with a tab begins the next
    // vendor or class.
    if (!line.empty() && line[0] != '\t' && line[0] != '#') break;
    // A second tab marks a deeper (subsystem) line, which never matches. "\tabcd  Name" with
    // digits 4 gives the name starting after index 5.
    if (line.size() > 1 && line[1] != '\t' && LeadingId(line.substr(1), digits) == id)
      return NameAfter(line, static_cast<std::size_t>(digits) + 1);
    start = end;
  }
  return {};
}

std::string PciIds::VendorName(std::uint16_t vendor) const {
  const auto found = vendors_.find(vendor);
  if (found == vendors_.end()) return {};
  const std::size_t end = std::min(text_.find('\n', found->second), text_.size());
  return std::string(NameAfter(text_.substr(found->second, end - found->second), 4));
}

std::string PciIds::DeviceName(std::uint16_t vendor, std::uint16_t device) const {
  // Unknown devices are cached as empty names too, so a repeated miss does not rescan the vendor.
  const auto [known, added] = deviceNames_.try_emplace(std::uint32_t{vendor} << 16 | device);
  if (added) {
    const auto found = vendors_.find(vendor);
    if (found != vendors_.end()) known->second = ChildName(found->second, device, 4);
  }
  return known->second;
}

std::string PciIds::ClassName(std::uint16_t classCode) const {
  // The high byte is the base class and the low byte the subclass. 0x0200 looks up base 0x02, then
  // subclass 0x00.
  const auto found = classes_.find(static_cast<std::uint8_t>(classCode >> 8));
  if (found == classes_.end()) return {};
  const std::string_view subclass = ChildName(found->second, classCode & 0xff, 2);
  if (!subclass.empty()) return std::string(subclass);
  const std::size_t end = std::min(text_.find('\n', found->second), text_.size());
  // The base class line starts with "C xx", which is four characters before its name.
  return std::string(NameAfter(text_.substr(found->second, end - found->second), 4));
}

}  // namespace OstrelCtl::Hardware
