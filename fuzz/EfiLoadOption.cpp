// An efivarfs file of the boot manager: a load option (Boot####), with its
// description and device path, or the boot order.

#include "ostrelctl/bootdevice/EfiLoadOption.h"

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace OstrelCtl::Hardware::Efi;
  const std::string_view file = Fuzz::Text(data, size);
  Fuzz::Refusable([&] { DecodeLoadOption(file, "Boot0000"); });
  Fuzz::Refusable([&] { DecodeBootOrder(file, "BootOrder"); });
  return 0;
}
