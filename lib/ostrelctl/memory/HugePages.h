#pragma once
// Huge pages: the sizes the host supports, how many pages of each every NUMA
// node holds, and changes of those counts, kept for boot.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrelctl/HostRoot.h"

namespace OstrelCtl::Hardware {

// The pages of one size on one NUMA node, or on the whole host when sysfs
// shows no NUMA nodes.
struct HugePagePool {
  std::uint64_t sizeKib = 0;
  std::optional<std::uint32_t> node;
  std::uint64_t total = 0;
  std::uint64_t free = 0;
  std::uint64_t surplus = 0;
  // Of the size on the whole host: the kernel counts reservations per size
  // only.
  std::uint64_t reserved = 0;
  bool defaultSize = false;
  // The count kept for boot, when one is.
  std::optional<std::uint64_t> kept;
  // The count of the size kept for the whole host (set without a node), when
  // one is; the same as kept on a host without NUMA nodes.
  std::optional<std::uint64_t> keptForHost;
};

// A count of pages of one size, on one node or on the whole host.
struct HugePageCount {
  std::uint64_t sizeKib = 0;
  std::optional<std::uint32_t> node;
  std::uint64_t count = 0;
};

// What a change found and left in force.
struct HugePageChange {
  std::uint64_t before = 0;
  std::uint64_t after = 0;
};

// Writes count to the kernel's count file at path: 0, or the errno value of
// the refusal. Tests stand in for a kernel that gives fewer pages.
using HugePageWriter = std::function<int(const Util::HostRoot &, const std::string &path, std::uint64_t count)>;

// Every supported size, smallest first, each on every node in node order.
// Throws HalvoException naming a count file that is missing or malformed.
std::vector<HugePagePool> ListHugePagePools();

// KiB of "2M", "2MiB", "1G", "1GiB", "2048k", "2048kB" or "2048KiB"
// (letters in either case); nullopt for anything else.
std::optional<std::uint64_t> ParseHugePageSize(std::string_view text);
// "2 MiB", "1 GiB", "64 KiB".
std::string HugePageSizeText(std::uint64_t sizeKib);

// Under the huge pages lock: checks the size (supported, and for 1 GiB pages
// a CPU with pdpe1gb) and the node, writes the count unless it is in force,
// reads back what the kernel gave and keeps the count for boot. When the
// kernel gave another count, or the record cannot be kept, the old count is
// written back and HalvoException says what was asked, what the kernel gave
// and the way out. Refusals name what is valid.
HugePageChange SetHugePageCount(const HugePageCount &asked);
HugePageChange SetHugePageCount(const HugePageCount &asked, const HugePageWriter &write);

// The size and node of each count kept for boot, in order; their counts are
// left 0, read by ReadKeptHugePageCount.
std::vector<HugePageCount> KeptHugePagePools();
// The kept count of the pool. A record that is not a count throws
// HalvoException naming it.
HugePageCount ReadKeptHugePageCount(const HugePageCount &pool);
// The pool's count in force, as a change would find it (surplus pages left
// out). Throws HalvoException when the kernel's count file is missing or
// malformed.
HugePageCount ReadHugePageCountInForce(const HugePageCount &pool);
// "etc/rivivodoz/hugepages/hugepages-2048kB-node1": the pool's record.
std::string HugePageRecordPath(const HugePageCount &pool);

// "512 pages of 2 MiB on node 0", "4 pages of 1 GiB" (no NUMA nodes).
std::string DescribeHugePageCount(const HugePageCount &count);

}  // namespace OstrelCtl::Hardware
