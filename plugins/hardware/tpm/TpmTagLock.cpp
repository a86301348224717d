/*
 * Implements TagLock, which lets only one TPM tag command run on a host at a time. The constructor
 * opens the lock file, then polls a non-blocking exclusive flock until it is taken or the wait
 * runs out. OpenLockFile makes the lock's folder under the host root where it is missing, and
 * opens the file relative to that folder. Errors go through the two Throw helpers, which name the
 * lock's host path.
 */
#include "TpmTagLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {
namespace {

using Halvo::Lib::HalvoException;
using Halvo::Misc::StrPrintf;
using OstrelCtl::Util::HostPath;
using OstrelCtl::Util::UniqueFd;

// Sleep between tries. With the default 10000 ms wait, that allows at most about 500 tries.
constexpr std::chrono::milliseconds kPollInterval{20};

[[noreturn]] void ThrowLockFileError(const char *problem, Tarsel::ErrorKind kind) {
  throw HalvoException(StrPrintf("Cannot open %s: %s", HostPath(kTagLockPath).c_str(), problem), kind);
}

[[noreturn]] void ThrowLockFileErrno() {
  // errno is saved first, because building the message could change it.
  const int error = errno;
  ThrowLockFileError(std::strerror(error), OstrelCtl::Util::ErrorKindOf(error));
}

// The lock file, made where missing. Never follows a link and never waits on
// whatever else might have been put in its place.
UniqueFd OpenLockFile() {
  const OstrelCtl::Util::HostRoot host = OstrelCtl::Util::HostRoot::Current();
  const std::string path = kTagLockPath;
  // Splits the path at its last slash: for kTagLockPath the folder is run/rivivodoz and the file
  // name is tpm.lock.
  const std::size_t slash = path.rfind('/');
  const UniqueFd folder = host.OpenFolderMakingIt(path.substr(0, slash));
  // O_NOFOLLOW refuses a link at the name, and O_NONBLOCK keeps open from waiting on a FIFO or
  // device placed there. Mode 0600 applies only when the file is created.
  UniqueFd file(openat(folder.Get(), path.c_str() + slash + 1,
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  struct stat status {};
  // A failed open leaves a negative descriptor. Both that and a failed fstat throw with errno's
  // reason and kind.
  if (file.Get() < 0 || fstat(file.Get(), &status) != 0) ThrowLockFileErrno();
  // Anything other than a regular file, a FIFO or a directory for instance, is refused as Invalid.
  if (!S_ISREG(status.st_mode)) ThrowLockFileError("not a regular file", Tarsel::ErrorKind::Invalid);
  return file;
}

}  // namespace

TagLock::TagLock(std::chrono::milliseconds wait) : file_(OpenLockFile()) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // LOCK_NB makes flock fail with EWOULDBLOCK while another process holds the lock. That turns the
  // wait into a poll that can time out.
  while (flock(file_.Get(), LOCK_EX | LOCK_NB) != 0) {
    // An interrupted call is retried at once, without checking the deadline.
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) ThrowLockFileErrno();
    // The deadline is checked only after a failed try, so even a zero wait makes one attempt. A
    // wait of 10000 ms is reported as 10.0 s.
    if (std::chrono::steady_clock::now() >= deadline)
      throw HalvoException(StrPrintf("Another TPM tag command still holds %s after %.1f s of waiting; try again later",
                                     HostPath(kTagLockPath).c_str(), static_cast<double>(wait.count()) / 1000),
                           Tarsel::ErrorKind::Busy);
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace TarselCli::Hardware
