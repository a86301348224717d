#pragma once
// The USB passthrough records a fixture host keeps.

#include <map>
#include <string>

#include "support/TempTree.h"

namespace TestSupport {

// The files of etc/rivivodoz/usb-passthrough by name, with what they hold.
inline std::map<std::string, std::string> UsbRecords(const TempTree &host) {
  const std::string folder = "etc/rivivodoz/usb-passthrough/";
  std::map<std::string, std::string> records;
  for (const auto &[path, content] : host.Contents())
    if (path.starts_with(folder)) records[path.substr(folder.size())] = content;
  return records;
}

}  // namespace TestSupport
