#include "support/SmbiosTable.h"

namespace TestSupport {

SmbiosTable &SmbiosTable::Add(std::uint8_t type, const std::string &body, const std::vector<std::string> &strings) {
  const std::uint16_t handle = nextHandle_++;
  bytes_ += static_cast<char>(type);
  bytes_ += static_cast<char>(4 + body.size());
  bytes_ += static_cast<char>(handle & 0xff);
  bytes_ += static_cast<char>(handle >> 8);
  bytes_ += body;
  for (const std::string &text : strings) bytes_.append(text).push_back('\0');
  // Without strings the set is two NULs; with strings, one more ends it.
  bytes_.append(strings.empty() ? 2 : 1, '\0');
  return *this;
}

SmbiosTable &SmbiosTable::AddSystem(const Halvo::Hardware::Uuid &uuid) {
  // Manufacturer, product, version and serial string numbers; the UUID; the
  // wake-up type.
  std::string body("\1\2\0\0", 4);
  body.append(uuid.begin(), uuid.end());
  body.push_back('\6');
  return Add(1, body, {"Maker", "Model"});
}

}  // namespace TestSupport
