#pragma once
// One tag command at a time on a host, across processes.

#include <chrono>

#include "ostrelctl/HostRoot.h"

namespace TarselCli::Hardware {

// Where the lock lives, beneath the host root.
constexpr char kTagLockPath[] = "run/rivivodoz/tpm.lock";

// An advisory lock (flock) on kTagLockPath, held for the life of the object
// and released by the kernel whenever the process ends, a kill included.
class TagLock {
 public:
  // How long a tag command waits for another to finish; one takes a few TPM
  // commands, well under a second even on a slow TPM.
  static constexpr std::chrono::milliseconds kDefaultWait{10000};

  // Waits at most wait for the lock. Throws HalvoException when the lock file
  // cannot be made or opened, and when another process still holds the lock
  // after wait.
  explicit TagLock(std::chrono::milliseconds wait = kDefaultWait);

 private:
  OstrelCtl::Util::UniqueFd file_;
};

}  // namespace TarselCli::Hardware
