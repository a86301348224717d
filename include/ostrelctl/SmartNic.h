#pragma once
// The host's data-processing units (smart network cards).

#include <functional>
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

class SmartNicInfo {
 public:
  // One unit per card, in address order. Throws HalvoException when the
  // host's PCI functions cannot be read.
  static SmartNicList GetSmartNics();
};

}  // namespace Halvo::SmartNic

namespace OstrelCtl::SmartNic {

using SmartNicSource = std::function<Halvo::SmartNic::SmartNicList()>;

// Puts another source of the list in place of the host while the object
// lives, so that tests can feed the command units no host has. The stand-in
// reaches every copy of this library in the process (the plug-in holds one
// of its own) when the process defines rivivodoz_smartnic_stand_in, as the
// test programs do.
class ScopedSmartNicListOverride {
 public:
  explicit ScopedSmartNicListOverride(SmartNicSource source);
  ~ScopedSmartNicListOverride();
  ScopedSmartNicListOverride(const ScopedSmartNicListOverride &) = delete;
  ScopedSmartNicListOverride &operator=(const ScopedSmartNicListOverride &) = delete;

 private:
  SmartNicSource replaced_;
};

}  // namespace OstrelCtl::SmartNic

// The stand-in of a process that shares it with the plug-in it loads;
// undefined (null) in the product, whose copies each keep their own.
extern "C" [[gnu::weak, gnu::visibility("default")]] OstrelCtl::SmartNic::SmartNicSource rivivodoz_smartnic_stand_in;
