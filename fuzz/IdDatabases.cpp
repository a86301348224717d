// The id databases pci.ids and usb.ids. The input's first six bytes are the
// ids to look up (vendor, device or product, class; little-endian), the rest
// is the database's text.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzInput.h"
#include "ostrelctl/pci/PciIds.h"
#include "ostrelctl/usb/UsbIds.h"

namespace {

constexpr std::size_t kIdBytes = 6;

std::uint16_t IdAt(const std::uint8_t *data, std::size_t at) {
  return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
}

// The PCI database is mapped from a file; this one lives in memory.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view text) : fd_(memfd_create("pci.ids", MFD_CLOEXEC)) {
    if (fd_.Get() < 0 || write(fd_.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      std::perror("cannot make the in-memory database");
      std::abort();
    }
  }
  std::unique_ptr<OstrelCtl::Util::MappedFile> Map() const {
    return std::make_unique<OstrelCtl::Util::MappedFile>(fd_, "pci.ids");
  }

 private:
  OstrelCtl::Util::UniqueFd fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < kIdBytes) return 0;
  const std::uint16_t vendor = IdAt(data, 0), device = IdAt(data, 2), deviceClass = IdAt(data, 4);
  const std::string_view database = Fuzz::Text(data + kIdBytes, size - kIdBytes);

  OstrelCtl::Hardware::FindUsbProductName(database, vendor, device);

  const MemoryFile file(database);
  const OstrelCtl::Hardware::PciIds pciIds(file.Map());
  pciIds.VendorName(vendor);
  pciIds.DeviceName(vendor, device);
  pciIds.ClassName(deviceClass);
  return 0;
}
