#pragma once
// The PCI functions of a Linux host.

#include <memory>
#include <string>
#include <vector>

#include "ostrelctl/PciInfo.h"

namespace OstrelCtl::Hardware {

class PciDeviceImpl;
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

  // Configures every function for passthrough (or back to the host) and,
  // with applyNow, binds each to its driver at once: all of it, or nothing.
  // Refused before anything changes when one of them cannot be passed
  // through. When a write fails part way, the drivers are bound back as they
  // were and the records put back as they were, last first, and the failure
  // is thrown on.
  void ConfigureTogether(const std::vector<PciDeviceImpl *> &functions, bool passthrough, bool applyNow);

  enum class Restored { NothingKept, Already, Now };
  // Puts the function at address (as the kernel names it) back to the
  // passthrough driver when its configuration is kept, at boot or when it
  // appears. Throws (kind invalid) when the configuration was kept for
  // other vendor and device ids than the function's: another card sits in
  // the slot, and it stays the host's.
  Restored RestorePassthrough(const std::string &address);

 private:
  std::shared_ptr<PciHost> host_;
};

}  // namespace OstrelCtl::Hardware
