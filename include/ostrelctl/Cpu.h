#pragma once
// One logical CPU of the host: identity, speeds, caches and CPUID levels.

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
  // Where the CPU sits in its package: its core, die and cluster ids, each
  // -1 where the kernel does not tell.
  virtual std::int64_t GetCoreId() const = 0;
  virtual std::int64_t GetDieId() const = 0;
  virtual std::int64_t GetClusterId() const = 0;
  // The CPUs that share its core, as the kernel lists them ("0,4"); empty
  // where the kernel does not tell.
  virtual std::string GetThreadSiblings() const = 0;
  virtual bool IsOnline() const = 0;
};

}  // namespace Halvo::Hardware
