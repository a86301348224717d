#pragma once
// The host's hardware as one object: its PCI functions, its processors, its
// smart cards, its platform identity and its boot options.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ostrelctl/BootDevice.h"
#include "ostrelctl/CpuInfo.h"
#include "ostrelctl/PciInfo.h"
#include "ostrelctl/SmartCardInfo.h"

namespace Halvo::Hardware {

// The enclosure (chassis) as the firmware describes it.
struct EnclosureInfo {
  std::string serialNumber;
  std::string assetTag;
};

using Uuid = std::array<std::uint8_t, 16>;

class HardwareInfo {
 public:
  virtual ~HardwareInfo() = default;
  virtual std::unique_ptr<PciInfo> GetPciInfo() = 0;
  virtual std::unique_ptr<CpuInfo> GetCpuInfo() = 0;
  // Loads and initializes the PKCS#11 modules; throws HalvoException naming a
  // module that cannot be loaded or initialized.
  virtual std::unique_ptr<SmartCardInfo> GetSmartCardInfo() = 0;

  // The platform operations throw HalvoException with the cause when the host
  // has no firmware description (DMI) of itself.
  // The 16 bytes of the SMBIOS system record, in the table's byte order.
  virtual Uuid GetUuid() = 0;
  virtual std::string GetProductName() = 0;
  virtual std::string GetVendorName() = 0;
  virtual std::string GetSerialNumber() = 0;
  virtual bool IsIpmiSupported() = 0;
  // Kept and owned by this object.
  virtual const EnclosureInfo &GetEnclosureInfo() = 0;

  // Every boot option the firmware keeps, in the order it tries them (options
  // outside that order follow by number). Throws HalvoException with the
  // cause on a host without EFI variables or when one cannot be decoded.
  virtual std::vector<BootDevice> GetBootDevices() = 0;
};

}  // namespace Halvo::Hardware
