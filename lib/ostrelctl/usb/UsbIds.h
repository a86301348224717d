#pragma once
// Names of USB products from the USB id database (usb.ids) of the host.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ostrelctl/HostRoot.h"
#include "util/MappedFile.h"

namespace OstrelCtl::Hardware {

// The product's name in the text of a usb.ids file, or "" when it is not
// listed.
std::string FindUsbProductName(std::string_view database, std::uint16_t vendorId, std::uint16_t productId);

// The host's database, read on the first question: usr/share/misc/usb.ids,
// else the other places distributions keep it.
class UsbIds {
 public:
  explicit UsbIds(const Util::HostRoot &root) : root_(root) {}
  // "" when the host has no database or it does not list the product. Each
  // product is looked up once: hosts often have several of one kind.
  std::string ProductName(std::uint16_t vendorId, std::uint16_t productId);

 private:
  const Util::HostRoot &root_;
  bool opened_ = false;
  std::optional<Util::MappedFile> database_;
  std::map<std::uint32_t, std::string> names_;  // by vendor << 16 | product
};

}  // namespace OstrelCtl::Hardware
