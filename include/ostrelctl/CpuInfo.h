#pragma once
// The host's processors: counts, hyperthreading and one object per logical CPU.

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace Halvo::Hardware {

// One cache as one logical CPU sees it. Sizes in bytes; all zero when the
// CPU has no cache of that level.
struct CpuCacheInfo {
  std::int32_t size;
  std::int32_t associativity;
  std::int32_t lineSize;
  std::int32_t cpuCount;  // logical CPUs sharing the cache

  bool operator==(const CpuCacheInfo &) const = default;
};

struct CpuidRegisters {
  std::uint32_t eax;
  std::uint32_t ebx;
  std::uint32_t ecx;
  std::uint32_t edx;
};

// The CPUID levels a CpuidLevels holds, in its order.
inline constexpr std::uint32_t kCpuidLevels[] = {0x0, 0x1, 0x80000000, 0x80000001, 0x80000008, 0x8000000a};

// Subleaf 0 of each of kCpuidLevels, in the same order.
struct CpuidLevels {
  CpuidRegisters level[std::size(kCpuidLevels)];
};

// One logical CPU. Speeds in Hz; 0 where the host does not tell.
class Cpu {
 public:
  virtual ~Cpu() = default;
  virtual std::uint32_t GetId() const = 0;
  virtual std::uint8_t GetFamily() const = 0;
  virtual std::uint8_t GetModel() const = 0;
  virtual std::uint8_t GetType() const = 0;
  virtual std::uint8_t GetStepping() const = 0;
  virtual std::int64_t GetCoreSpeed() const = 0;
  virtual std::int64_t GetBusSpeed() const = 0;
  virtual std::string GetBrand() const = 0;
  // Throws HalvoException when the CPU's CPUID cannot be read.
  virtual CpuidLevels GetCpuidLevels() const = 0;
  virtual std::uint32_t GetPackageId() const = 0;
  virtual void GetL2CacheInfo(CpuCacheInfo &info) const = 0;
  virtual void GetL3CacheInfo(CpuCacheInfo &info) const = 0;
  virtual std::uint32_t GetApicId() const = 0;
  virtual std::uint32_t GetNumaNode() const = 0;
  virtual std::uint32_t GetMicrocodeRevision() const = 0;
};

class CpuInfo {
 public:
  virtual ~CpuInfo() = default;
  // Throws HalvoException naming the id when no such CPU is online.
  virtual std::unique_ptr<Cpu> GetCpu(std::uint32_t cpuId) = 0;
};

}  // namespace Halvo::Hardware

namespace OstrelCtl::Hardware {

// Reads the host under the host root on demand; constructing it touches
// nothing. Every call throws HalvoException when a file it needs is missing
// or unreadable.
class CpuInfoImpl : public Halvo::Hardware::CpuInfo {
 public:
  std::uint32_t GetNumCpuPackages();
  std::uint32_t GetNumCpuCores();
  std::uint32_t GetNumCpuThreads();
  bool GetHyperthreadingActive();
  bool GetHyperthreadingAvailable();
  bool GetHyperthreadingEnabled();
  // 0 unknown, 1 not supported by the CPU, 2 supported but disabled by the
  // firmware, 3 enabled.
  std::uint32_t GetHVSupport();
  // Refusals carry the reason as their detailed message.
  void SetHyperthreadingEnabled(bool enabled);

  // The online CPUs in ascending id order.
  std::vector<std::unique_ptr<Halvo::Hardware::Cpu>> GetCpus();
  std::unique_ptr<Halvo::Hardware::Cpu> GetCpu(std::uint32_t cpuId) override;
};

}  // namespace OstrelCtl::Hardware
