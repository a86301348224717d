#pragma once
// The smart-card subsystem of a Linux host, over PKCS#11.

#include <string>
#include <vector>

#include "ostrelctl/SmartCardInfo.h"
#include "ostrelctl/smartcard/Pkcs11Module.h"

namespace OstrelCtl::Hardware {

// Holds its modules initialized from construction to destruction. Slot ids:
// with one module, the module's own (as other PKCS#11 tools show them); with
// several, the module's position in the list above the module's 32-bit id.
// The library texts of several modules are theirs joined by "; ", in order.
class SmartCardInfoImpl : public Halvo::Hardware::SmartCardInfo {
 public:
  SmartCardInfoImpl();

  // Throw HalvoException when no module is configured.
  const std::string &GetLibraryVendor() override;
  const std::string &GetLibraryDescription() override;
  const std::string &GetLibraryVersion() override;
  std::vector<Halvo::Hardware::SmartCardSlot> GetSlots() override;
  bool GetToken(const Halvo::Hardware::SmartCardSlot &slot, Halvo::Hardware::SmartCardToken &token) override;

 private:
  const std::string &LibraryText(const std::string &text) const;

  Pkcs11Modules modules_;
  std::string vendor_;
  std::string description_;
  std::string version_;
};

}  // namespace OstrelCtl::Hardware
