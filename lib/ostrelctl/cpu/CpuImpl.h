#pragma once
// One logical CPU of the Linux host, read once when the object is made.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ostrelctl/CpuInfo.h"
#include "ostrelctl/HostRoot.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/cpu/CpuCaches.h"
#include "ostrelctl/cpu/ProcCpuinfo.h"

namespace OstrelCtl::Hardware {

struct NodeCpus {
  std::uint32_t id;
  Util::IdList cpus;
};

// What every CPU of one listing shares: read once for all of them.
struct CpuListingContext {
  std::unordered_map<std::uint32_t, CpuinfoEntry> cpuinfo;
  std::vector<NodeCpus> nodes;  // the NUMA nodes that list their CPUs
  std::vector<std::uint32_t> onlineApicIds;
};

CpuListingContext ReadCpuListingContext(const Util::HostRoot &root, const std::vector<std::uint32_t> &onlineCpus);

class CpuImpl : public Halvo::Hardware::Cpu {
 public:
  // Throws HalvoException when a file the CPU must have is missing or
  // malformed. An offline CPU has only what the kernel keeps of it: its
  // node, and its topology and caches where they are left; the rest is 0
  // (its package 0xffffffff without a topology folder).
  CpuImpl(const Util::HostRoot &root, std::uint32_t id, const CpuListingContext &context, bool online = true);

  std::uint32_t GetId() const override { return id_; }
  std::uint8_t GetFamily() const override { return family_; }
  std::uint8_t GetModel() const override { return model_; }
  std::uint8_t GetType() const override { return type_; }
  std::uint8_t GetStepping() const override { return stepping_; }
  std::int64_t GetCoreSpeed() const override { return coreSpeed_; }
  std::int64_t GetBusSpeed() const override { return busSpeed_; }
  std::string GetBrand() const override { return brand_; }
  Halvo::Hardware::CpuidLevels GetCpuidLevels() const override;
  std::uint32_t GetPackageId() const override { return packageId_; }
  void GetL2CacheInfo(Halvo::Hardware::CpuCacheInfo &info) const override { info = caches_.l2; }
  void GetL3CacheInfo(Halvo::Hardware::CpuCacheInfo &info) const override { info = caches_.l3; }
  std::uint32_t GetApicId() const override { return apicId_; }
  std::uint32_t GetNumaNode() const override { return numaNode_; }
  std::uint32_t GetMicrocodeRevision() const override { return microcode_; }
  std::int64_t GetCoreId() const override { return coreId_; }
  std::int64_t GetDieId() const override { return dieId_; }
  std::int64_t GetClusterId() const override { return clusterId_; }
  std::string GetThreadSiblings() const override { return threadSiblings_; }
  bool IsOnline() const override { return online_; }

 private:
  Util::HostRoot root_;
  std::uint32_t id_;
  std::uint8_t family_ = 0, model_ = 0, type_ = 0, stepping_ = 0;
  std::int64_t coreSpeed_ = 0, busSpeed_ = 0;
  std::string brand_;
  std::uint32_t packageId_ = 0, apicId_ = 0, numaNode_ = 0, microcode_ = 0;
  CpuCaches caches_;
  std::int64_t coreId_ = -1, dieId_ = -1, clusterId_ = -1;
  std::string threadSiblings_;
  bool online_;

  void ReadOnlineFacts(const CpuListingContext &context);
};

}  // namespace OstrelCtl::Hardware
