#pragma once
// The host's smart-card subsystem: the PKCS#11 (Cryptoki) libraries in use,
// their card readers (slots), the cards (tokens) in them and the certificates
// on those cards.

#include <cstdint>
#include <string>
#include <vector>

namespace Halvo::Hardware {

// Versions are "major.minor"; texts carry no padding.
struct SmartCardSlot {
  // Unique among all slots of the host's modules and the same from run to run.
  std::int64_t slotId = 0;
  std::string description;
  std::string manufacturer;
  std::string hardwareVersion;
  std::string firmwareVersion;
  bool tokenPresent = false;
  bool removableDevice = false;
  bool hardwareSlot = false;
};

struct SmartCardToken {
  std::string label;
  std::string manufacturer;
  std::string model;
  std::string serialNumber;
  std::string hardwareVersion;
  std::string firmwareVersion;
  // The token's X.509 certificates as PEM text, ordered by their PKCS#11 ids
  // (CKA_ID), then by content.
  std::vector<std::string> certificates;
  // The user principal names of those certificates, in the same order, each once.
  std::vector<std::string> upns;
  bool hasRng = false;
  bool writeProtected = false;
  bool loginRequired = false;
  bool userPinInitialized = false;
};

// Every operation throws HalvoException naming the module and the failed call.
class SmartCardInfo {
 public:
  virtual ~SmartCardInfo() = default;
  virtual const std::string &GetLibraryVendor() = 0;
  virtual const std::string &GetLibraryDescription() = 0;
  virtual const std::string &GetLibraryVersion() = 0;
  // Readers unplugged while they are listed are left out.
  virtual std::vector<SmartCardSlot> GetSlots() = 0;
  // False when the slot holds no token, or its token is gone before it is read.
  virtual bool GetToken(const SmartCardSlot &slot, SmartCardToken &token) = 0;
};

}  // namespace Halvo::Hardware
