/*
 * Answers CPUID queries for one logical CPU from one of three sources chosen by CpuidReader::Open.
 * The sources are the kernel's per-CPU cpuid device, a text dump lying as a regular file in the
 * device's place, or the instruction itself run with the thread pinned to that CPU. Each source
 * implements only Read. The base class's Query remembers every answer, so a repeated leaf and
 * subleaf is read once.
 */
#include "ostrelctl/cpu/CpuidReader.h"

#include <cpuid.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <utility>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace OstrelCtl::Hardware {
namespace {

using Halvo::Hardware::CpuidRegisters;

// Every failure path ends here, naming the CPU, leaf and subleaf.
[[noreturn]] void ThrowUnanswered(std::uint32_t cpu, std::uint32_t leaf, std::uint32_t subleaf, const char *reason) {
  throw Halvo::Lib::HalvoException(
      Halvo::Misc::StrPrintf("CPU %u did not answer CPUID leaf 0x%x subleaf 0x%x: %s", cpu, leaf, subleaf, reason));
}

class DeviceReader : public CpuidReader {
 public:
  DeviceReader(Util::UniqueFd device, std::uint32_t cpu) : device_(std::move(device)), cpu_(cpu) {}

  // The device takes the leaf in the low and the subleaf in the high half of
  // the file offset.
  CpuidRegisters Read(std::uint32_t leaf, std::uint32_t subleaf) const override {
    std::uint32_t words[4];
    // Example: leaf 7 subleaf 1 is read at offset 0x100000007. Each read must return exactly 16
    // bytes, or it throws.
    const off_t offset = static_cast<off_t>(leaf | static_cast<std::uint64_t>(subleaf) << 32);
    const ssize_t count = pread(device_.Get(), words, sizeof words, offset);
    if (count < 0) ThrowUnanswered(cpu_, leaf, subleaf, std::strerror(errno));
    if (count != sizeof words) ThrowUnanswered(cpu_, leaf, subleaf, "short read");
    return {words[0], words[1], words[2], words[3]};
  }

 private:
  Util::UniqueFd device_;
  std::uint32_t cpu_;
};

// A leaf absent from the dump answers zeros, as a leaf beyond the
// processor's range does on most processors.
class DumpReader : public CpuidReader {
 public:
  // A line needs all nine hex fields or it is skipped. The ebx and edx inputs are read and
  // ignored, and a later line for the same key replaces an earlier one.
  explicit DumpReader(const std::string &text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      unsigned mask, leaf, ebxIn, subleaf, edxIn;
      CpuidRegisters out;
      if (std::sscanf(line.c_str(), "%x %x %x %x %x => %x %x %x %x", &mask, &leaf, &ebxIn, &subleaf, &edxIn, &out.eax,
                      &out.ebx, &out.ecx, &out.edx) != 9)
        continue;
      // When mask bit 2 (value 4) is clear, the answer stands for every subleaf of that leaf.
      answers_[{leaf, (mask & 4) ? subleaf : kAnySubleaf}] = out;
    }
  }

  CpuidRegisters Read(std::uint32_t leaf, std::uint32_t subleaf) const override {
    auto found = answers_.find({leaf, subleaf});
    // The exact subleaf is tried first, then the any-subleaf answer, then zeros.
    if (found == answers_.end()) found = answers_.find({leaf, kAnySubleaf});
    return found == answers_.end() ? CpuidRegisters{0, 0, 0, 0} : found->second;
  }

 private:
  // UINT64_MAX lies outside every 32-bit subleaf, so this key never collides with a real one.
  static constexpr std::uint64_t kAnySubleaf = UINT64_MAX;
  std::map<std::pair<std::uint32_t, std::uint64_t>, CpuidRegisters> answers_;
};

// Moves the calling thread onto the CPU at the first query and back when the
// reader goes: one move per CPU however many leaves are asked.
class InstructionReader : public CpuidReader {
 public:
  explicit InstructionReader(std::uint32_t cpu) : cpu_(cpu) {}
  // Restores only if Pin got as far as moving the thread. sched_setaffinity with pid 0 acts on the
  // calling thread, so the reader must be queried and destroyed on the same thread.
  ~InstructionReader() override {
    if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  // Copying is deleted so that only one object ever restores the saved affinity.
  InstructionReader(const InstructionReader &) = delete;
  InstructionReader &operator=(const InstructionReader &) = delete;

  CpuidRegisters Read(std::uint32_t leaf, std::uint32_t subleaf) const override {
    if (!pinned_) Pin(leaf, subleaf);
    CpuidRegisters out;
    // Runs on cpu_, since the thread may now be scheduled only there.
    __cpuid_count(leaf, subleaf, out.eax, out.ebx, out.ecx, out.edx);
    return out;
  }

 private:
  void Pin(std::uint32_t leaf, std::uint32_t subleaf) const {
    // CPU_SET beyond CPU_SETSIZE would write outside the set, so such a CPU is refused first.
    if (cpu_ >= CPU_SETSIZE) ThrowUnanswered(cpu_, leaf, subleaf, "no such CPU");
    // The current affinity is saved before it is narrowed, so the destructor can put it back.
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) ThrowUnanswered(cpu_, leaf, subleaf, std::strerror(errno));
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    CPU_SET(cpu_, &pinned);
    if (sched_setaffinity(0, sizeof pinned, &pinned) != 0) ThrowUnanswered(cpu_, leaf, subleaf, std::strerror(errno));
    // Set only after a successful move, so a failed Pin leaves nothing to restore and the next
    // Read tries again.
    pinned_ = true;
  }

  std::uint32_t cpu_;
  // These are mutable because pinning happens from the const Read.
  mutable cpu_set_t saved_;
  mutable bool pinned_ = false;
};

}  // namespace

CpuidRegisters CpuidReader::Query(std::uint32_t leaf, std::uint32_t subleaf) const {
  // Linear search of the cache. A Read that throws adds nothing, so that query is tried again next
  // time.
  for (const Answer &answer : answers_)
    if (answer.leaf == leaf && answer.subleaf == subleaf) return answer.registers;
  const CpuidRegisters registers = Read(leaf, subleaf);
  answers_.push_back({leaf, subleaf, registers});
  return registers;
}

std::string CpuidDevicePath(std::uint32_t cpu) { return Halvo::Misc::StrPrintf("dev/cpu/%u/cpuid", cpu); }

std::unique_ptr<CpuidReader> CpuidReader::FromDump(const std::string &text) {
  return std::make_unique<DumpReader>(text);
}

std::unique_ptr<CpuidReader> CpuidReader::Open(const Util::HostRoot &root, std::uint32_t cpu) {
  const std::string path = CpuidDevicePath(cpu);
  std::optional<Util::UniqueFd> device;
  try {
    // If opening throws, the error is passed on unless the root is the running system, where the
    // instruction can still be used.
    device = root.OpenOptionalDevice(path, O_RDONLY);
  } catch (const Halvo::Lib::HalvoException &) {
    // The device is root's alone; anyone may execute the instruction.
    if (!root.IsRunningSystem()) throw;
  }
  if (device) {
    struct stat status;
    // A regular file in the device's place is a fixture dump, read by path. If fstat fails, the
    // descriptor is used as a device.
    if (fstat(device->Get(), &status) == 0 && S_ISREG(status.st_mode)) return FromDump(root.ReadFile(path));
    return std::make_unique<DeviceReader>(std::move(*device), cpu);
  }
  if (root.IsRunningSystem()) return std::make_unique<InstructionReader>(cpu);
  // With neither a device nor the running system there is no source.
  return nullptr;
}

}  // namespace OstrelCtl::Hardware
