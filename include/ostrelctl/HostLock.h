#pragma once
// One change of a kind at a time on a host, across processes: commands that
// plan their writes from one reading of the host hold the lock of their kind
// from that reading to their last write. Readers take none.

#include <chrono>
#include <optional>
#include <string>

#include "ostrelctl/HostRoot.h"

namespace OstrelCtl::Util {

// The locks' files, beneath the host root.
inline constexpr char kTpmTagLock[] = "run/rivivodoz/tpm.lock";
inline constexpr char kPowerPolicyLock[] = "run/rivivodoz/power.lock";
inline constexpr char kPciPassthroughLock[] = "run/rivivodoz/passthrough.lock";
inline constexpr char kHyperthreadingLock[] = "run/rivivodoz/hyperthreading.lock";
inline constexpr char kUsbPassthroughLock[] = "run/rivivodoz/usb-passthrough.lock";
inline constexpr char kHugePagesLock[] = "run/rivivodoz/hugepages.lock";
inline constexpr char kSriovLock[] = "run/rivivodoz/sriov.lock";
inline constexpr char kResetMethodLock[] = "run/rivivodoz/reset-method.lock";
inline constexpr char kBootManagerLock[] = "run/rivivodoz/bootmanager.lock";

// An advisory lock (flock) on a file, held for the life of the object and
// released by the kernel whenever the process ends, a kill included.
class HostLock {
 public:
  // How long a change waits for another to finish: each takes well under a
  // second, a slow TPM or a driver unbind included.
  static constexpr std::chrono::milliseconds kDefaultWait{10000};

  // Waits at most wait for the lock at path; holder names the other side in
  // the message of a lock still held after wait ("Another TPM tag command").
  // Throws HalvoException when the lock file cannot be made or opened
  // ("Cannot open /path: ..."), and when the lock is still held after wait
  // (busy).
  HostLock(const char *path, const char *holder, std::chrono::milliseconds wait = kDefaultWait);

  // The same, for a reader that does better with the lock than without but
  // must not need write access: nullopt when this user may not make or open
  // the lock file (permission).
  static std::optional<HostLock> IfPermitted(const char *path, const char *holder,
                                             std::chrono::milliseconds wait = kDefaultWait);

 private:
  UniqueFd file_;
};

}  // namespace OstrelCtl::Util
