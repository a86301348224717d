#pragma once
// One data-processing unit (smart network card) of the host.

#include <memory>
#include <string>
#include <vector>

namespace Halvo::SmartNic {

// One unit; the texts are read when the list is made.
class SmartNic {
 public:
  virtual ~SmartNic() = default;
  virtual std::string GetAlias() const = 0;
  // "SSSS:BB:DD.F" of the unit's first PCI function.
  virtual std::string GetBasePciAddress() const = 0;
  // Empty when the card does not report it.
  virtual std::string GetSerialNumber() const = 0;
  virtual std::string GetFirmwareVersion() const = 0;
};

using SmartNicList = std::vector<std::unique_ptr<SmartNic>>;

}  // namespace Halvo::SmartNic
