#pragma once
// SMBIOS structure tables built byte by byte, for tests that write the
// firmware's raw table (sys/firmware/dmi/tables/DMI) themselves.

#include <cstdint>
#include <string>
#include <vector>

#include "ostrelctl/HardwareInfo.h"

namespace TestSupport {

class SmbiosTable {
 public:
  // A structure whose formatted area is its 4-byte header and then body,
  // followed by its string set.
  SmbiosTable &Add(std::uint8_t type, const std::string &body, const std::vector<std::string> &strings = {});
  // A system structure (type 1) of SMBIOS 2.1 and later, holding uuid.
  SmbiosTable &AddSystem(const Halvo::Hardware::Uuid &uuid);

  const std::string &Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::uint16_t nextHandle_ = 0;
};

}  // namespace TestSupport
