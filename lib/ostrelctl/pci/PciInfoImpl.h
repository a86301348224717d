#pragma once
// The PCI functions of a Linux host.

#include <memory>
#include <vector>

#include "ostrelctl/PciInfo.h"

namespace OstrelCtl::Hardware {

class PciHost;

// The PCI functions under the host root (sys/bus/pci), named from the PCI ID
// database; constructing it touches nothing.
class PciInfoImpl : public Halvo::Hardware::PciInfo {
 public:
  PciInfoImpl();
  ~PciInfoImpl() override;
  std::vector<std::unique_ptr<Halvo::Hardware::PciDevice>> GetAllPciDevices() override;
  void PciPassthruRebindDev(std::unique_ptr<Halvo::Hardware::PciDevice> &device) override;
  // Throws (kind absent) unless the passthrough driver is loaded: a rebind
  // to it would fail after the configuration had changed.
  void RequirePassthroughDriver();

 private:
  std::shared_ptr<PciHost> host_;
};

}  // namespace OstrelCtl::Hardware
