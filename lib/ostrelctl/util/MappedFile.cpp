/*
 * Maps a file read-only into memory, and finds the tool's own data files through an environment
 * setting or a list of installed paths.
 */
#include "ostrelctl/util/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace OstrelCtl::Util {

// An empty file maps to nothing: mmap refuses a length of 0.
MappedFile::MappedFile(const UniqueFd &file, const std::string &name) {
  const std::size_t size = TextFileSize(file.Get(), name);
  if (size == 0) return;
  // MAP_POPULATE faults the pages in now, rather than one by one on first read.
  void *address = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.Get(), 0);
  if (address == MAP_FAILED) {
    // errno is saved first, because strerror and the formatting can change it.
    const int error = errno;
    throw Halvo::Lib::HalvoException(Halvo::Misc::StrPrintf("Cannot read %s: %s", name.c_str(), std::strerror(error)),
                                     ErrorKindOf(error));
  }
  address_ = address;
  size_ = size;
}

MappedFile::~MappedFile() {
  // An object left empty by a zero-size file holds no mapping to release.
  if (address_) munmap(address_, size_);
}

std::unique_ptr<MappedFile> MapToolData(const char *setting, std::span<const char *const> installedPaths) {
  const char *named = std::getenv(setting);
  // An unset or empty setting falls through to the installed paths, which are tried in order; the
  // first readable one wins.
  std::string path = named ? named : "";
  for (auto installed = installedPaths.begin(); path.empty() && installed != installedPaths.end(); ++installed)
    if (access(*installed, R_OK) == 0) path = *installed;
  if (path.empty()) return nullptr;
  // O_NONBLOCK keeps the open from waiting when the path names a FIFO. A failed open gives null,
  // not an exception.
  const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.Get() < 0) return nullptr;
  return std::make_unique<MappedFile>(file, path);
}

}  // namespace OstrelCtl::Util
