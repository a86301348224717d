#pragma once
// A text file mapped read-only into memory, for the large databases looked
// up a few lines at a time (pci.ids holds about 1.3 MB, usb.ids about
// 700 KB): mapping costs less than copying them would in page faults.

#include <memory>
#include <span>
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

// One of the id databases (pci.ids, usb.ids). They are the tool's data, not
// the host's: a name describes hardware the same way whichever host root is
// read, and the databases come with the tool's packages. So they are looked
// for outside the host root: the file that the setting names, else the first
// of installedPaths that exists. Null when there is none or it cannot be
// opened; throws as MappedFile does when it is not a regular file of at most
// kMaxTextSize bytes.
std::unique_ptr<MappedFile> MapToolData(const char *setting, std::span<const char *const> installedPaths);

}  // namespace OstrelCtl::Util
