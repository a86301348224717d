#include "ostrelctl/HostLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace OstrelCtl::Util {
namespace {

using Halvo::Lib::HalvoException;
using Halvo::Misc::StrPrintf;

constexpr std::chrono::milliseconds kPollInterval{20};

[[noreturn]] void ThrowLockFileError(const char *path, const std::string &problem, Tarsel::ErrorKind kind) {
  throw HalvoException(StrPrintf("Cannot open %s: %s", HostPath(path).c_str(), problem.c_str()), kind);
}

[[noreturn]] void ThrowLockFileErrno(const char *path) {
  const int error = errno;
  ThrowLockFileError(path, std::strerror(error), ErrorKindOf(error));
}

// A user who may write the lock's folder may move a held lock aside and make
// a new one, and two changes would then run at once: the folder must be as
// OpenFolderMakingIt makes it, the caller's or root's and written by its
// owner alone.
void RequireFolderOthersCannotWrite(int folder, const char *path, const std::string &folderPath) {
  struct stat status {};
  if (fstat(folder, &status) != 0) ThrowLockFileErrno(path);
  const std::string where = "its folder " + HostPath(folderPath);
  if (status.st_uid != 0 && status.st_uid != geteuid())
    ThrowLockFileError(path, StrPrintf("%s belongs to user %u, not to root or this user", where.c_str(), status.st_uid),
                       Tarsel::ErrorKind::Invalid);
  if (status.st_mode & (S_IWGRP | S_IWOTH))
    ThrowLockFileError(path,
                       StrPrintf("%s may be written by other users (mode %04o); let its owner alone write it",
                                 where.c_str(), status.st_mode & 07777),
                       Tarsel::ErrorKind::Invalid);
}

// The lock file, made where missing. Never follows a link and never waits on
// whatever else might have been put in its place.
UniqueFd OpenLockFile(const char *path) {
  const HostRoot host = HostRoot::Current();
  const std::string relative = path;
  const std::size_t slash = relative.rfind('/');
  const UniqueFd folder = host.OpenFolderMakingIt(relative.substr(0, slash));
  RequireFolderOthersCannotWrite(folder.Get(), path, relative.substr(0, slash));
  UniqueFd file(
      openat(folder.Get(), path + slash + 1, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  struct stat status {};
  if (file.Get() < 0 || fstat(file.Get(), &status) != 0) ThrowLockFileErrno(path);
  if (!S_ISREG(status.st_mode)) ThrowLockFileError(path, "not a regular file", Tarsel::ErrorKind::Invalid);
  return file;
}

}  // namespace

HostLock::HostLock(const char *path, const char *holder, std::chrono::milliseconds wait) : file_(OpenLockFile(path)) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (flock(file_.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) ThrowLockFileErrno(path);
    if (std::chrono::steady_clock::now() >= deadline)
      throw HalvoException(StrPrintf("%s still holds %s after %.1f s of waiting; try again later", holder,
                                     HostPath(path).c_str(), static_cast<double>(wait.count()) / 1000),
                           Tarsel::ErrorKind::Busy);
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::optional<HostLock> HostLock::IfPermitted(const char *path, const char *holder, std::chrono::milliseconds wait) {
  try {
    return std::optional<HostLock>(std::in_place, path, holder, wait);
  } catch (const HalvoException &error) {
    if (error.GetKind() == Tarsel::ErrorKind::Permission) return std::nullopt;
    throw;
  }
}

}  // namespace OstrelCtl::Util
