#pragma once
// The host's trusted-boot facts: its TPM and whether a dynamic launch started it.

namespace Halvo::Security {

// Read under the host root on each call. Both throw HalvoException naming
// the file when a kernel file that decides the answer cannot be read.
class SecurityInfo {
 public:
  // True when the kernel lists a TPM 2.0 device in /sys/class/tpm: a tpmN
  // whose tpm_version_major is 2 or, on kernels without that file, which has
  // a resource-manager twin /sys/class/tpmrm/tpmrmN (only TPM 2.0 has one).
  static bool IsTpmPresent();
  // True when the host was started by a dynamic launch (DRTM, such as Intel
  // TXT): the kernel reports a secure launch (/sys/kernel/security/slaunch),
  // or PCR 17 of a TPM is not all ones (the value it holds from reset until a
  // dynamic launch resets and extends it). False when neither is known.
  static bool IsTxtEnabled();
};

}  // namespace Halvo::Security
