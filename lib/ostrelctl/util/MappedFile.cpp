#include "util/MappedFile.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace OstrelCtl::Util {

// An empty file maps to nothing: mmap refuses a length of 0.
MappedFile::MappedFile(const UniqueFd &file, const std::string &name) {
  const std::size_t size = TextFileSize(file.Get(), name);
  if (size == 0) return;
  void *address = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.Get(), 0);
  if (address == MAP_FAILED) {
    const int error = errno;
    throw Halvo::Lib::HalvoException(Halvo::Misc::StrPrintf("Cannot read %s: %s", name.c_str(), std::strerror(error)),
                                     ErrorKindOf(error));
  }
  address_ = address;
  size_ = size;
}

MappedFile::~MappedFile() {
  if (address_) munmap(address_, size_);
}

}  // namespace OstrelCtl::Util
