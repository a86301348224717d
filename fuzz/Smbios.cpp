// The firmware's SMBIOS data: the input is read as a structure table, as an
// entry point, and as the kernel's text of the system UUID.

#include "ostrelctl/platform/Smbios.h"

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace OstrelCtl::Hardware::Smbios;
  const std::string_view bytes = Fuzz::Text(data, size);
  Structures(bytes);
  SystemUuid(bytes);
  HasIpmiDevice(bytes);
  const std::uint16_t version = EntryPointVersion(bytes).value_or(kLittleEndianUuidVersion);
  UuidFromText(bytes, version);
  return 0;
}
