// TEMPORARY, drop at merge: stands in for the processors' implementation so
// that this branch links on its own.

#include "ostrelctl/CpuInfo.h"
#include "ostrelctl/HalvoException.h"

namespace OstrelCtl::Hardware {

std::unique_ptr<Halvo::Hardware::Cpu> CpuInfoImpl::GetCpu(std::uint32_t) {
  throw Halvo::Lib::HalvoException("processors are not built on this branch");
}

}  // namespace OstrelCtl::Hardware
