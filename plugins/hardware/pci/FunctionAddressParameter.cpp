/*
 * Turns a --device-id text into a PciAddress through PciDevice::ParsePciString, or records an
 * Invalid error and returns nullopt. The caller must stop when it gets nullopt.
 */
#include "FunctionAddressParameter.h"

#include "ostrelctl/PciDevice.h"

namespace TarselCli::Hardware {

std::optional<OstrelCtl::Hardware::PciAddress> FunctionAddressParameter(const std::string &deviceId,
                                                                        Kestrix::CallSpec::Output &output,
                                                                        std::string_view example,
                                                                        std::string_view listedBy) {
  std::uint16_t segment = 0;
  std::uint8_t bus = 0, slot = 0, function = 0;
  if (Halvo::Hardware::PciDevice::ParsePciString(deviceId, true, &segment, &bus, &slot, &function))
    return OstrelCtl::Hardware::PciAddress{segment, bus, slot, function};
  // With example "0a:00.0" and listedBy "pci list", a bad id zz gives an error ending "as
  // 0000:0a:00.0 or 0a:00.0 (see: rivivodoz hardware pci list)".
  output.AddErrorMessage(
      "Invalid format for PCI device ID " + deviceId +
          "; expected [segment:]bus:device.function in hexadecimal, as 0000:" + std::string(example) + " or " +
          std::string(example) + " (see: rivivodoz hardware " + std::string(listedBy) + ")",
      Tarsel::ErrorKind::Invalid);
  return std::nullopt;
}

}  // namespace TarselCli::Hardware
