#include "ostrelctl/usb/UsbIds.h"

#include "ostrelctl/Misc.h"
#include "tarselbase/Settings.h"

namespace OstrelCtl::Hardware {
namespace {

const char *const kInstalledPaths[] = {
    "/usr/share/misc/usb.ids",    // Debian's usb.ids, Arch's hwdata
    "/usr/share/hwdata/usb.ids",  // Fedora and Red Hat's hwdata
    "/var/lib/usbutils/usb.ids",  // older usbutils
};

// The line that starts at start, without its line feed.
std::string_view LineAt(std::string_view text, std::size_t start) {
  const std::size_t end = text.find('\n', start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

// A vendor's line starts in column 0 ("0781  SanDisk Corp."); its products
// follow on lines with one tab ("\t5567  Cruzer Blade"), their interfaces with
// two.
std::string FindUsbProductName(std::string_view database, std::uint16_t vendorId, std::uint16_t productId) {
  const std::string vendorLine = Halvo::Misc::StrPrintf("\n%04x  ", vendorId);
  const std::string productStart = Halvo::Misc::StrPrintf("\t%04x  ", productId);
  std::size_t at = database.starts_with(std::string_view(vendorLine).substr(1)) ? 0 : database.find(vendorLine);
  if (at == std::string_view::npos) return "";
  for (at = database.find('\n', at + 1); at != std::string_view::npos; at = database.find('\n', at + 1)) {
    const std::string_view line = LineAt(database, at + 1);
    if (!line.starts_with('\t')) break;
    if (line.starts_with(productStart)) return std::string(line.substr(productStart.size()));
  }
  return "";
}

std::string UsbIds::ProductName(std::uint16_t vendorId, std::uint16_t productId) {
  if (!opened_) {
    opened_ = true;
    database_ = Util::MapToolData(Tarsel::Settings::kUsbIds, kInstalledPaths);
  }
  const auto [name, added] = names_.try_emplace(static_cast<std::uint32_t>(vendorId) << 16 | productId);
  if (added && database_) name->second = FindUsbProductName(database_->Text(), vendorId, productId);
  return name->second;
}

}  // namespace OstrelCtl::Hardware
