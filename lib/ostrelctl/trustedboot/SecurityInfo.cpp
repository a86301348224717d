/*
 * Answers two questions about the host from sysfs files beneath the host root: whether a TPM 2.0
 * is present and whether a measured launch (TXT) took place. IsTpmPresent lists the tpmN devices
 * and asks each for its major version. IsTxtEnabled first looks for the secure-launch report.
 * Failing that, it reads PCR 17 from the first TPM that offers it, either from a PCR bank folder
 * or from the TPM 1.2 listing, and reports enabled only when that value is not all ones.
 */
#include "ostrelctl/SecurityInfo.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrelctl/HostRoot.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/util/Attribute.h"

namespace Halvo::Security {
namespace {

using OstrelCtl::Util::HostRoot;

const char kTpmClass[] = "sys/class/tpm";
const char kSecureLaunchReport[] = "sys/kernel/security/slaunch";

// The numbers of the tpmN devices, in name order.
std::vector<std::uint32_t> TpmDevices(const HostRoot &host) {
  std::vector<std::uint32_t> devices;
  for (const std::string &name : host.ListOptionalDirectory(kTpmClass).value_or(std::vector<std::string>{}))
    if (const std::optional<std::uint32_t> number = OstrelCtl::Util::NumberedName(name, "tpm"))
      devices.push_back(*number);
  return devices;
}

std::string DevicePath(std::uint32_t device, std::string_view file) {
  // The precision argument bounds the copy, so file need not be null-terminated; an empty file
  // yields the device folder itself, which Pcr17AllOnesInBanks lists.
  return Misc::StrPrintf("%s/tpm%u/%.*s", kTpmClass, device, static_cast<int>(file.size()), file.data());
}

bool IsTpm2(const HostRoot &host, std::uint32_t device) {
  const std::optional<std::string> major =
      OstrelCtl::Util::ReadOptionalAttribute(host, DevicePath(device, "tpm_version_major"));
  // Without tpm_version_major, the device counts as TPM 2.0 only if a tpmrm device of the same
  // number exists.
  if (major) return *major == "2";
  return host.Exists(Misc::StrPrintf("sys/class/tpmrm/tpmrm%u", device));
}

// True when the hexadecimal digits (blanks between bytes allowed) are all F.
bool AllOnes(std::string_view digits, const std::string &path) {
  bool allOnes = true;
  std::size_t count = 0;
  for (const char digit : digits) {
    if (digit == ' ') continue;
    // Any character that is neither a blank nor a hex digit throws instead of returning false.
    if (!std::isxdigit(static_cast<unsigned char>(digit))) OstrelCtl::Util::ThrowMalformed(path, digits);
    allOnes &= digit == 'f' || digit == 'F';
    ++count;
  }
  // Empty or blank-only text throws, so it never counts as all ones; "FF FF" gives true, "ff 00"
  // false.
  if (count == 0) OstrelCtl::Util::ThrowMalformed(path, digits);
  return allOnes;
}

// PCR 17 of a TPM 2.0 from its first PCR bank folder (pcr-sha1, pcr-sha256,
// ...; every bank is reset and extended alike), or nullopt without one.
std::optional<bool> Pcr17AllOnesInBanks(const HostRoot &host, std::uint32_t device) {
  const std::optional<std::vector<std::string>> entries = host.ListOptionalDirectory(DevicePath(device, ""));
  for (const std::string &entry : entries.value_or(std::vector<std::string>{})) {
    // The first bank in listing order whose 17 file exists decides.
    if (!entry.starts_with("pcr-")) continue;
    const std::string path = DevicePath(device, entry + "/17");
    if (const std::optional<std::string> value = OstrelCtl::Util::ReadOptionalAttribute(host, path))
      return AllOnes(*value, path);
  }
  return std::nullopt;
}

// PCR 17 from a TPM 1.2's "pcrs" listing ("PCR-17: FF FF ..."), or nullopt
// without one.
std::optional<bool> Pcr17AllOnesInListing(const HostRoot &host, std::uint32_t device) {
  for (const char *file : {"pcrs", "device/pcrs"}) {
    const std::string path = DevicePath(device, file);
    const std::optional<std::string> listing = host.ReadOptionalFile(path);
    if (!listing) continue;
    const std::size_t start = listing->find("PCR-17:");
    // A listing without a PCR-17 line throws rather than falling through to device/pcrs.
    if (start == std::string::npos) OstrelCtl::Util::ThrowBadContent(path, "no PCR-17 line");
    const std::size_t valueStart = start + std::string_view("PCR-17:").size();
    // On the last line find returns npos, so min clamps the end to the text's size.
    const std::size_t end = std::min(listing->find('\n', valueStart), listing->size());
    return AllOnes(OstrelCtl::Util::AttributeValue(std::string_view(*listing).substr(valueStart, end - valueStart)),
                   path);
  }
  return std::nullopt;
}

}  // namespace

bool SecurityInfo::IsTpmPresent() {
  const HostRoot host = HostRoot::Current();
  const std::vector<std::uint32_t> devices = TpmDevices(host);
  return std::any_of(devices.begin(), devices.end(), [&](std::uint32_t device) { return IsTpm2(host, device); });
}

bool SecurityInfo::IsTxtEnabled() {
  const HostRoot host = HostRoot::Current();
  if (host.Exists(kSecureLaunchReport)) return true;
  for (const std::uint32_t device : TpmDevices(host)) {
    std::optional<bool> allOnes = Pcr17AllOnesInBanks(host, device);
    if (!allOnes) allOnes = Pcr17AllOnesInListing(host, device);
    // The first device with a readable PCR 17 decides; all ones there means the launch did not
    // happen.
    if (allOnes) return !*allOnes;
  }
  return false;
}

}  // namespace Halvo::Security
