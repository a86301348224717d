#pragma once
// The hardware-information object of a Linux host.

#include <memory>
#include <string>

#include "ostrelctl/HardwareInfo.h"

namespace OstrelCtl::Hardware {

// The platform as the firmware describes it (DMI: sys/class/dmi/id and the
// raw SMBIOS table), read under the host root on each call; constructing it
// touches nothing. Every platform operation throws HalvoException when the
// host has no sys/class/dmi/id. What only root may read on Linux (the serial
// numbers, the UUID, the raw table) counts as absent for other users: texts
// are empty and the UUID is sixteen zero bytes.
class HardwareInfoImpl : public Halvo::Hardware::HardwareInfo {
 public:
  std::unique_ptr<Halvo::Hardware::PciInfo> GetPciInfo() override;
  std::unique_ptr<Halvo::Hardware::CpuInfo> GetCpuInfo() override;
  // The one module that RIVIVODOZ_PKCS11_MODULE names, else the modules of
  // the p11-kit configuration.
  std::unique_ptr<Halvo::Hardware::SmartCardInfo> GetSmartCardInfo() override;

  // From the raw table; without one, the kernel's product_uuid text turned
  // back into the table's byte order.
  Halvo::Hardware::Uuid GetUuid() override;
  std::string GetProductName() override;
  std::string GetVendorName() override;
  std::string GetSerialNumber() override;
  // An IPMI device node, an IPMI interface in sysfs, or an IPMI device
  // described by the firmware.
  bool IsIpmiSupported() override;
  const Halvo::Hardware::EnclosureInfo &GetEnclosureInfo() override;

  // From the EFI variables BootOrder and Boot#### in efivarfs
  // (sys/firmware/efi/efivars).
  std::vector<Halvo::Hardware::BootDevice> GetBootDevices() override;

 private:
  Halvo::Hardware::EnclosureInfo enclosure_;
};

}  // namespace OstrelCtl::Hardware
