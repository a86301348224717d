#pragma once
// The host's processors: one object per logical CPU.

#include <cstdint>
#include <memory>

#include "ostrelctl/Cpu.h"

namespace Halvo::Hardware {

class CpuInfo {
 public:
  virtual ~CpuInfo() = default;
  // Throws HalvoException naming the id when no such CPU is online.
  virtual std::unique_ptr<Cpu> GetCpu(std::uint32_t cpuId) = 0;
};

}  // namespace Halvo::Hardware
