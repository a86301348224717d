#pragma once

#include <cstdint>

namespace OstrelCtl::SmartNic {

// Whether the PCI function with these ids is the host side of a known
// data-processing unit.
bool IsDpuFunction(std::uint16_t vendorId, std::uint16_t deviceId);

}  // namespace OstrelCtl::SmartNic
