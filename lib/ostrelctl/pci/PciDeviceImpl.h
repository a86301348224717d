#pragma once
// One PCI function of a Linux host, read from sysfs under the host root.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrelctl/PciDevice.h"
#include "ostrelctl/pci/PciAddress.h"
#include "ostrelctl/pci/PciHostUse.h"

namespace OstrelCtl::Util {
class HostFolder;
}

namespace OstrelCtl::Hardware {

class PciHost;

class PciDeviceImpl : public Halvo::Hardware::PciDevice {
 public:
  // Throws HalvoException when the host has no such function.
  PciDeviceImpl(std::uint16_t segment, std::uint8_t bus, std::uint8_t slot, std::uint8_t function);
  // A function found by a walk of the host; reads nothing yet.
  PciDeviceImpl(std::shared_ptr<PciHost> host, const std::string &address);
  ~PciDeviceImpl() override;

  std::string GetName() const override;
  std::uint32_t GetSegment() const override;
  std::uint8_t GetBus() const override;
  std::uint8_t GetSlot() const override;
  std::uint8_t GetFunction() const override;
  std::int32_t GetPhysicalSlot() const override;
  std::int32_t GetNumaNode() const override;
  std::uint16_t GetVendorId() const override;
  std::string GetVendor() const override;
  std::uint16_t GetDeviceId() const override;
  std::uint16_t GetSubVendorId() const override;
  std::uint16_t GetSubDeviceId() const override;
  std::string GetDeviceName() const override;
  std::uint8_t GetProgIf() const override;
  std::uint8_t GetRevision() const override;
  std::uint8_t GetSpawnedBus() const override;
  std::string GetAddress() const override;
  std::string GetSlotDescription() const override;
  std::string GetDeviceLayerBusAddress() const override;
  bool IsPassthruActive() const override;
  std::uint32_t GetCurrentOwner() const override;
  std::uint32_t GetConfiguredOwner() const override;
  std::unique_ptr<Halvo::Hardware::PciDevice> GetParentDevice() const override;
  std::unique_ptr<Halvo::Hardware::PciDevice> GetDependentDevice() const override;
  bool IsPassthruCapable() const override;
  std::string GetPassthruObstacle() const override;
  std::uint16_t GetDeviceClass() const override;
  std::string GetDeviceClassName() const override;
  std::uint8_t GetInterruptLine() const override;
  std::uint32_t GetIrq() const override;
  std::uint8_t GetInterruptVector() const override;
  std::uint8_t GetInterruptPin() const override;
  std::uint16_t GetFlags() const override;
  std::uint32_t GetModuleId() const override;
  std::string GetModuleName() const override;
  std::uint8_t GetChassis() const override;
  std::string GetResetMethod() const override;
  void SetConfiguredOwner(std::uint32_t owner) override;
  std::string GetHardwareLabel() const override;
  std::string GetVirtualFunction() const override;
  std::string GetHostUse() const override;
  std::string GetStoredDeviceIds() const override;
  // What GetHostUse describes, one entry per use.
  std::vector<HostUse> HostUses() const;
  // The driver bound now; nullopt when none is.
  std::optional<std::string> CurrentDriver() const;
  // Its header is not an ordinary function's (a PCI-to-PCI or CardBus bridge).
  bool HasBridgeHeader() const;
  // Why the passthrough driver cannot take the function; nullopt when it can.
  std::optional<std::string> PassthruObstacle() const;
  // Throws (kind invalid) with the obstacle, naming the function.
  void RequirePassthruCapable() const;

 private:
  struct Config;
  const Config &ReadConfig() const;
  const Util::HostFolder &Folder() const;
  std::optional<std::string> ModuleName() const;
  std::string Path(const char *attribute) const;
  std::optional<std::string> OptionalAttribute(const char *attribute) const;
  // address: the kernel's name of the function, or empty to make it from parts.
  PciDeviceImpl(std::shared_ptr<PciHost> host, const PciAddress &parts, std::string address);

  std::optional<std::string> LinkTarget(const char *attribute) const;
  std::optional<std::string> IommuGroup() const;
  std::optional<std::string> SlotName() const;
  std::unique_ptr<Halvo::Hardware::PciDevice> Function(const std::string &address) const;

  std::shared_ptr<PciHost> host_;
  std::string address_;
  std::uint32_t segment_;
  std::uint8_t bus_;
  std::uint8_t slot_;
  std::uint8_t function_;
  mutable std::unique_ptr<Util::HostFolder> folder_;
  mutable std::unique_ptr<Config> config_;
  mutable std::map<std::string, std::optional<std::string>> attributes_;
  mutable std::map<std::string, std::optional<std::string>> links_;
};

}  // namespace OstrelCtl::Hardware
