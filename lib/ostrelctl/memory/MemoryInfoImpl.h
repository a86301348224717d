#pragma once
// The memory of a Linux host: its size and its NUMA nodes.

#include <cstdint>
#include <optional>
#include <string>

namespace OstrelCtl::Hardware {

// Reads the host under the host root on each call; constructing it touches
// nothing. Calls throw HalvoException naming a file that is missing, unreadable
// or malformed.
class MemoryInfoImpl {
 public:
  // Bytes: the online memory blocks times the block size, which counts the
  // memory the kernel keeps for itself too; on hosts without memory blocks,
  // MemTotal of /proc/meminfo.
  std::uint64_t GetPhysicalMemory();
  // Bytes of mirrored (reliable) memory: Linux reports none, so always 0.
  std::uint64_t GetReliableMemory();
  // The online nodes; without that list the node folders; without those 1.
  std::uint64_t GetNumNUMANodes();
  // The transparent huge page mode the kernel has chosen ("always",
  // "madvise", "never"); nullopt on a kernel without them, or one that marks
  // no choice.
  std::optional<std::string> GetTransparentHugePageMode();
};

}  // namespace OstrelCtl::Hardware
