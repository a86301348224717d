#pragma once
// Names of USB products from the USB id database (usb.ids).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ostrelctl/util/MappedFile.h"

namespace OstrelCtl::Hardware {

// The product's name in the text of a usb.ids file, or "" when it is not
// listed.
std::string FindUsbProductName(std::string_view database, std::uint16_t vendorId, std::uint16_t productId);

// The database that RIVIVODOZ_USB_IDS names, else the first that exists of
// the places distributions install it; opened on the first question.
class UsbIds {
 public:
  // "" when there is no database or it does not list the product. Each
  // product is looked up once: hosts often have several of one kind.
  std::string ProductName(std::uint16_t vendorId, std::uint16_t productId);

 private:
  bool opened_ = false;
  std::unique_ptr<Util::MappedFile> database_;
  std::map<std::uint32_t, std::string> names_;  // by vendor << 16 | product
};

}  // namespace OstrelCtl::Hardware
