#pragma once
// The host's PCI functions and their rebinding for passthrough.

#include <memory>
#include <vector>

#include "ostrelctl/PciDevice.h"

namespace Halvo::Hardware {

class PciInfo {
 public:
  virtual ~PciInfo() = default;
  // Every function, in address order.
  virtual std::vector<std::unique_ptr<PciDevice>> GetAllPciDevices() = 0;
  // Binds the function now to the driver its configured owner names. The
  // pointer is left as it is.
  virtual void PciPassthruRebindDev(std::unique_ptr<PciDevice> &device) = 0;
};

}  // namespace Halvo::Hardware
