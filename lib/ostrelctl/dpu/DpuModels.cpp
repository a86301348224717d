// The data-processing units this host library knows: the PCI function each
// card shows the host for its network ports. Add a model here and nowhere
// else.

#include "ostrelctl/dpu/DpuModels.h"

#include <algorithm>
#include <iterator>

namespace OstrelCtl::SmartNic {
namespace {

struct DpuModel {
  std::uint16_t vendorId;
  std::uint16_t deviceId;
  const char *model;  // for the reader of this table
};

const DpuModel kDpuModels[] = {
    {0x15b3, 0xa2d2, "NVIDIA BlueField (integrated ConnectX-5)"},
    {0x15b3, 0xa2d6, "NVIDIA BlueField-2 (integrated ConnectX-6 Dx)"},
    {0x15b3, 0xa2d9, "NVIDIA BlueField-3 Lx (integrated ConnectX-7)"},
    {0x15b3, 0xa2dc, "NVIDIA BlueField-3 (integrated ConnectX-7)"},
    {0x15b3, 0xa2df, "NVIDIA BlueField-4 (integrated network controller)"},
    {0x1dd8, 0x1002, "AMD Pensando DSC (Ethernet controller)"},
};

}  // namespace

bool IsDpuFunction(std::uint16_t vendorId, std::uint16_t deviceId) {
  return std::any_of(std::begin(kDpuModels), std::end(kDpuModels),
                     [&](const DpuModel &model) { return model.vendorId == vendorId && model.deviceId == deviceId; });
}

}  // namespace OstrelCtl::SmartNic
