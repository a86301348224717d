#pragma once
// A text file mapped read-only into memory, for the large databases looked
// up a few lines at a time (pci.ids holds about 1.3 MB, usb.ids about
// 700 KB): mapping costs less than copying them would in page faults.

#include <string>
#include <string_view>

#include "ostrelctl/HostRoot.h"

namespace OstrelCtl::Util {

class MappedFile {
 public:
  // Maps the whole of file, which name names in messages. Throws
  // HalvoException unless it is a regular file of at most kMaxTextSize bytes
  // ("Cannot read NAME: not a regular file") or when it cannot be mapped.
  MappedFile(const UniqueFd &file, const std::string &name);
  ~MappedFile();
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;
  std::string_view Text() const { return {static_cast<const char *>(address_), size_}; }

 private:
  void *address_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace OstrelCtl::Util
