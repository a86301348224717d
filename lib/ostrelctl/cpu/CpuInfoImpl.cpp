/*
 * Answers questions about the host's processors by reading sysfs, /proc/cpuinfo and CPUID afresh
 * on each call under the current host root; no state is kept between calls. The hyperthreading
 * getters read smt/control or smt/active, and fall back to whether any online core has sibling
 * threads when the kernel gives no answer. SetHyperthreadingEnabled holds a host lock while it
 * checks SmtRefusal, writes smt/control and then stores the setting as a record; if the record
 * cannot be written, it undoes the switch. GetCpus and GetCpu read one CpuListingContext and hand
 * it to each CpuImpl they build.
 */
#include "ostrelctl/cpu/CpuInfoImpl.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "ostrelctl/CpuInfo.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostLock.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/cpu/CpuImpl.h"
#include "ostrelctl/cpu/CpuTopology.h"
#include "ostrelctl/cpu/CpuidReader.h"
#include "ostrelctl/util/Attribute.h"
#include "ostrelctl/util/SettingRecord.h"

namespace OstrelCtl::Hardware {
namespace {

using Halvo::Lib::HalvoException;

const char kSmtControl[] = "sys/devices/system/cpu/smt/control";
const char kSmtActive[] = "sys/devices/system/cpu/smt/active";

// smt/control: "on", "off", "forceoff", "notsupported", "notimplemented",
// or on newer kernels the number of threads per core switched on.
std::optional<std::string> ReadSmtControl(const Util::HostRoot &root) {
  return Util::ReadOptionalValue(root, kSmtControl);
}

bool ControlSaysSupported(const std::string &control) {
  return control != "notsupported" && control != "notimplemented";
}

bool ControlSaysEnabled(const std::string &control) {
  // A number counts threads per core: "2" means enabled, while "1" means one thread per core and
  // so not enabled.
  return control == "on" ||
         (!control.empty() && std::isdigit(static_cast<unsigned char>(control[0])) && std::atoi(control.c_str()) > 1);
}

// What the kernel reports for a hyperthreading question: from smt/control
// where it can tell, else from whether any core runs two threads.
bool SmtAnswer(const Util::HostRoot &root, bool (*fromControl)(const std::string &)) {
  const std::optional<std::string> control = ReadSmtControl(root);
  // notimplemented says nothing about the CPUs, so it falls through to the sibling check, as a
  // missing file does.
  if (control && *control != "notimplemented") return fromControl(*control);
  return AnyCoreHasSiblings(root, ReadOnlineCpus(root));
}

// Why the kernel will not switch hyperthreading as asked, or "" when it may.
std::string SmtRefusal(const std::optional<std::string> &control, bool enable) {
  if (!control) return "this kernel has no hyperthreading control (/sys/devices/system/cpu/smt/control)";
  if (*control == "notsupported") return "the CPUs of this host do not support it";
  if (*control == "notimplemented") return "this kernel cannot switch it on this architecture";
  if (*control == "forceoff" && enable)
    return "it was forced off at boot (nosmt=force) and stays off until the host boots without that option";
  // Any other value, such as "on", "off" or a thread count, leaves nothing to refuse; so does
  // "forceoff" when disabling.
  return "";
}

}  // namespace

std::uint32_t CpuInfoImpl::GetNumCpuPackages() {
  const Util::HostRoot root = Util::HostRoot::Current();
  std::set<std::uint32_t> packages;
  // The set drops repeats: CPUs 0 to 3 in package 0 and 4 to 7 in package 1 give 2.
  for (const std::uint32_t cpu : ReadOnlineCpus(root)) packages.insert(ReadPackageId(root, cpu));
  return static_cast<std::uint32_t>(packages.size());
}

std::uint32_t CpuInfoImpl::GetNumCpuCores() {
  const Util::HostRoot root = Util::HostRoot::Current();
  return CountCores(root, ReadOnlineCpus(root));
}

std::uint32_t CpuInfoImpl::GetNumCpuThreads() {
  return static_cast<std::uint32_t>(ReadOnlineCpus(Util::HostRoot::Current()).size());
}

bool CpuInfoImpl::GetHyperthreadingActive() {
  const Util::HostRoot root = Util::HostRoot::Current();
  // Only the exact text "1" counts as active.
  if (const std::optional<std::string> active = Util::ReadOptionalValue(root, kSmtActive)) return *active == "1";
  return AnyCoreHasSiblings(root, ReadOnlineCpus(root));
}

bool CpuInfoImpl::GetHyperthreadingAvailable() { return SmtAnswer(Util::HostRoot::Current(), ControlSaysSupported); }

bool CpuInfoImpl::GetHyperthreadingEnabled() { return SmtAnswer(Util::HostRoot::Current(), ControlSaysEnabled); }

// Switching it off when it was forced off succeeds, but changes nothing.
bool CpuInfoImpl::GetHyperthreadingChangeable() {
  // Asking as if enabling makes forceoff count as not changeable.
  return SmtRefusal(ReadSmtControl(Util::HostRoot::Current()), true).empty();
}

std::uint32_t CpuInfoImpl::GetHVSupport() {
  constexpr std::uint32_t kUnknown = 0, kNotSupported = 1, kDisabledByFirmware = 2, kEnabled = 3;
  const Util::HostRoot root = Util::HostRoot::Current();
  const std::vector<std::uint32_t> cpus = ReadOnlineCpus(root);
  if (cpus.empty()) return kUnknown;
  // The kernel drops vmx from the flags when the firmware locked it off.
  const auto cpuinfo = ReadProcCpuinfo(root);
  const auto entry = cpuinfo.find(cpus.front());
  // Only the first online CPU is checked, and a vmx or svm flag there settles the answer as
  // enabled.
  if (entry != cpuinfo.end() && (entry->second.HasFlag("vmx") || entry->second.HasFlag("svm"))) return kEnabled;
  const std::unique_ptr<CpuidReader> cpuid = CpuidReader::Open(root, cpus.front());
  if (!cpuid) return kUnknown;
  constexpr std::uint32_t kVmxBit = 1u << 5, kSvmBit = 1u << 2;
  const bool vmx = cpuid->Query(1, 0).ecx & kVmxBit;
  // Leaf 0x80000001 is read only when the highest extended leaf reaches it. A CPU that CPUID shows
  // as capable, but whose flags lack both, is reported as disabled by the firmware.
  const bool svm = cpuid->Query(0x80000000, 0).eax >= 0x80000001 && (cpuid->Query(0x80000001, 0).ecx & kSvmBit);
  return vmx || svm ? kDisabledByFirmware : kNotSupported;
}

std::optional<bool> CpuInfoImpl::GetStoredHyperthreading() {
  const std::optional<std::string> stored =
      Util::ReadRecord(Util::HostRoot::Current(), Util::kHyperthreadingRecord, {"on", "off"});
  if (!stored) return std::nullopt;
  return *stored == "on";
}

// The switch and its record are one change: another switch between them
// would leave the host in one state and its record in the other.
void CpuInfoImpl::SetHyperthreadingEnabled(bool enabled) {
  const Util::HostRoot root = Util::HostRoot::Current();
  const char *action = enabled ? "Cannot enable hyperthreading" : "Cannot disable hyperthreading";
  // The lock is held until the function returns, across the write, the record and any undo.
  const Util::HostLock lock(Util::kHyperthreadingLock, "Another hyperthreading change");
  const std::optional<std::string> control = ReadSmtControl(root);
  const std::string refusal = SmtRefusal(control, enabled);
  // SmtRefusal is never empty when control is missing, so the *control dereferences below always
  // have a value.
  if (!refusal.empty())
    throw HalvoException(action, Halvo::Misc::StrCat(action, ": ", refusal), Tarsel::ErrorKind::Absent);
  const std::string word = enabled ? "on" : "off";
  // Forced off, it is off already, and the kernel refuses to be told so.
  const int error = *control == "forceoff" ? 0 : root.TryWriteFile(kSmtControl, word);
  // TryWriteFile gives an errno value, or 0 on success; permission errors get a message of their
  // own.
  if (error == EPERM || error == EACCES)
    throw HalvoException(action, Halvo::Misc::StrCat(action, ": permission denied (switching it needs root)"),
                         Tarsel::ErrorKind::Permission);
  if (error)
    throw HalvoException(action, Halvo::Misc::StrCat(action, ": ", std::strerror(error)), Util::ErrorKindOf(error));
  try {
    Util::WriteRecord(root, Util::kHyperthreadingRecord, word);
  } catch (const HalvoException &) {
    // The switch is undone by writing back the text control held before; forceoff was never
    // written, so it has nothing to undo. The undo's own result is not checked, and the record's
    // exception is rethrown.
    if (*control != "forceoff") root.TryWriteFile(kSmtControl, *control);
    throw;
  }
}

std::vector<std::unique_ptr<Halvo::Hardware::Cpu>> CpuInfoImpl::GetCpus(bool withOffline) {
  const Util::HostRoot root = Util::HostRoot::Current();
  const std::vector<std::uint32_t> online = ReadOnlineCpus(root);
  const CpuListingContext context = ReadCpuListingContext(root, online);
  // The context is read from the online CPUs even when offline ones are listed, because only
  // online CPUs use cpuinfo and APIC ids.
  const std::vector<std::uint32_t> ids = withOffline ? ReadPresentCpus(root) : online;
  std::vector<std::unique_ptr<Halvo::Hardware::Cpu>> cpus;
  cpus.reserve(ids.size());
  for (const std::uint32_t id : ids)
    cpus.push_back(std::make_unique<CpuImpl>(root, id, context, std::binary_search(online.begin(), online.end(), id)));
  return cpus;
}

std::unique_ptr<Halvo::Hardware::Cpu> CpuInfoImpl::GetCpu(std::uint32_t cpuId) {
  const Util::HostRoot root = Util::HostRoot::Current();
  const std::vector<std::uint32_t> online = ReadOnlineCpus(root);
  // An offline or unknown id is refused, so the CpuImpl below is always built as online.
  if (!std::binary_search(online.begin(), online.end(), cpuId))
    throw HalvoException(Halvo::Misc::StrPrintf("No online CPU has the id %u", cpuId), Tarsel::ErrorKind::Absent);
  return std::make_unique<CpuImpl>(root, cpuId, ReadCpuListingContext(root, online));
}

}  // namespace OstrelCtl::Hardware
