#pragma once
// The processors of a Linux host: counts, hyperthreading and the CPUs.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ostrelctl/CpuInfo.h"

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
  // Whether hyperthreading is to be on at boot: the last setting made, which
  // the boot service puts back; nullopt when none was made.
  std::optional<bool> GetStoredHyperthreading();
  // Switches hyperthreading and keeps the setting for boot, also when it was
  // in force already. Refusals carry the reason as their detailed message; a
  // setting that cannot be kept is taken back.
  void SetHyperthreadingEnabled(bool enabled);

  // The online CPUs in ascending id order; withOffline, every CPU the host
  // has (cpu/present), online or not.
  std::vector<std::unique_ptr<Halvo::Hardware::Cpu>> GetCpus(bool withOffline = false);
  // Whether cpu global set --hyperthreading can switch it on this host.
  bool GetHyperthreadingChangeable();
  std::unique_ptr<Halvo::Hardware::Cpu> GetCpu(std::uint32_t cpuId) override;
};

}  // namespace OstrelCtl::Hardware
