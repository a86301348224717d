// reliability.SMI.PCPUList on Linux: the SMI counter of each online CPU, read
// through the msr driver (dev/cpu/N/msr; on fixture hosts a regular file with
// the counter's 8 bytes at offset 0x34).

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostRoot.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/Reliability.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/Sysinfo.h"

// This is the node number under which kRegistration enters kNode.
const std::uint16_t QUELM_NODE_reliability_SMI_PCPUList = 0x0401;

namespace OstrelCtl::Reliability {
namespace {

using Halvo::Lib::HalvoException;
using Halvo::Misc::StrPrintf;
using Util::HostRoot;
using Util::InstancePath;

const char kNodePath[] = "reliability.SMI.PCPUList";
const char kOnlineCpusFile[] = "sys/devices/system/cpu/online";
// The msr driver treats the file offset as the register number, so pread at this offset reads that
// MSR. A fixture file needs at least 0x34 + 8 = 60 bytes.
const off_t kSmiCountMsr = 0x34;

// The file is read afresh on every call, so a CPU that went offline after List is caught by Get.
Util::IdList OnlineCpus(const HostRoot &host) {
  return Util::IdList::Parse(host.ReadFile(kOnlineCpusFile), kOnlineCpusFile);
}

// The CPU that path addresses; throws unless it is one id of an online CPU.
std::uint32_t OnlineCpuAt(const HostRoot &host, const InstancePath &path) {
  // Anything but exactly one integer element leaves id null.
  const std::int64_t *id = path.size() == 1 ? std::get_if<std::int64_t>(&path[0]) : nullptr;
  if (!id) throw HalvoException(StrPrintf("A %s instance is addressed by one CPU id", kNodePath));
  // The range check guards the cast below. The O_PATH open only tests that the CPU's directory
  // exists, which tells an unknown CPU apart from an offline one.
  if (*id < 0 || *id > UINT32_MAX ||
      !host.OpenOptional(StrPrintf("sys/devices/system/cpu/cpu%lld", static_cast<long long>(*id)), O_PATH))
    throw HalvoException(StrPrintf("No CPU %lld on this host", static_cast<long long>(*id)));
  const auto cpu = static_cast<std::uint32_t>(*id);
  // A CPU that exists but is offline is refused with its own message.
  if (!OnlineCpus(host).Contains(cpu)) throw HalvoException(StrPrintf("CPU %u is offline", cpu));
  return cpu;
}

std::uint64_t ReadSmiCount(const HostRoot &host, std::uint32_t cpu) {
  const std::string path = StrPrintf("dev/cpu/%u/msr", cpu);
  // The CPU is known to be there: without its file, the msr driver is not loaded.
  std::optional<Util::UniqueFd> msr = host.OpenOptionalDevice(path, O_RDONLY);
  if (!msr)
    throw HalvoException(StrPrintf("Cannot open %s: %s (the msr driver is not loaded: modprobe msr)",
                                   Util::HostPath(path).c_str(), std::strerror(ENOENT)));
  std::uint64_t count = 0;
  // pread leaves the file offset alone. A short read reports "end of file" instead of errno, which
  // is not set in that case.
  const ssize_t read = pread(msr->Get(), &count, sizeof count, kSmiCountMsr);
  if (read != static_cast<ssize_t>(sizeof count))
    throw HalvoException(StrPrintf("Cannot read the SMI counter (MSR 0x34) from %s: %s", Util::HostPath(path).c_str(),
                                   read < 0 ? std::strerror(errno) : "end of file"));
  return count;
}

std::uint64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Example: 2 s and 5 ns give 2000000005.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

class SmiPcpuListNode final : public Util::SysinfoNode {
 public:
  const char *GetPath() const override { return kNodePath; }

  std::vector<std::string> List(const InstancePath &path) const override {
    // Instances are listed only at the root, named by decimal CPU ids.
    if (!path.empty()) throw HalvoException(StrPrintf("%s has no instances below a CPU", kNodePath));
    std::vector<std::string> names;
    for (std::uint32_t cpu : OnlineCpus(HostRoot::Current()).Ids()) names.push_back(std::to_string(cpu));
    return names;
  }

  std::vector<std::uint8_t> Get(const InstancePath &path) const override {
    const HostRoot host = HostRoot::Current();
    // Zero-initialized, so every sample slot beyond the first stays zero.
    SmiPcpuRecord record{};
    record.cpuId = OnlineCpuAt(host, path);
    record.sampleCount = 1;
    // The clock is recorded so readers know which clock timestampTC comes from.
    record.clock = CLOCK_MONOTONIC;
    // The counter is read before the timestamp is taken.
    record.samples[0].smiCount = ReadSmiCount(host, record.cpuId);
    record.samples[0].timestampTC = MonotonicNanoseconds();
    return Util::RecordBytes(record);
  }
};

const SmiPcpuListNode kNode;
// Registration happens during static initialization, when the library is loaded.
const Util::SysinfoNodeRegistration kRegistration(QUELM_NODE_reliability_SMI_PCPUList, kNode);

}  // namespace
}  // namespace OstrelCtl::Reliability
