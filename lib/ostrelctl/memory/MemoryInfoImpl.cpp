/*
 * Reports the host's physical memory, NUMA node count and transparent huge page mode from procfs
 * and sysfs texts under the current host root. Each public method takes HostRoot::Current() afresh
 * and keeps no state between calls. Physical memory prefers the sysfs memory blocks. It falls back
 * to MemTotal of /proc/meminfo when there are no blocks or none is online. The node count falls
 * back from the online list to the node folders, and then to 1.
 */
#include "ostrelctl/memory/MemoryInfoImpl.h"

#include <optional>
#include <string>
#include <vector>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostRoot.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/memory/MemoryTexts.h"

namespace OstrelCtl::Hardware {
namespace {

using Halvo::Misc::StrCat;
using Util::AttributeValue;
using Util::HostRoot;

// Paths have no leading slash: HostRoot resolves them under its root.
const char kMemoryFolder[] = "sys/devices/system/memory";
const char kBlockSizeFile[] = "sys/devices/system/memory/block_size_bytes";
const char kMeminfoFile[] = "proc/meminfo";
const char kNodeFolder[] = "sys/devices/system/node";
const char kOnlineNodesFile[] = "sys/devices/system/node/online";
const char kTransparentHugePageFile[] = "sys/kernel/mm/transparent_hugepage/enabled";

// A block counts when its state reads "online". When state is absent or reads anything else, an
// online attribute of "1" counts it too.
bool IsOnlineBlock(const HostRoot &host, const std::string &block) {
  const std::string folder = StrCat(kMemoryFolder, "/", block);
  const std::optional<std::string> state = host.ReadOptionalFile(folder + "/state");
  if (state && AttributeValue(*state) == "online") return true;
  const std::optional<std::string> online = host.ReadOptionalFile(folder + "/online");
  return online && AttributeValue(*online) == "1";
}

// nullopt when the host has no memory blocks to count.
std::optional<std::uint64_t> OnlineBlockBytes(const HostRoot &host) {
  const std::optional<std::string> sizeText = host.ReadOptionalFile(kBlockSizeFile);
  const auto blocks = host.ListOptionalDirectory(kMemoryFolder);
  // Either part missing means the host shows no blocks, and the caller falls back to MemTotal.
  if (!sizeText || !blocks) return std::nullopt;
  const std::optional<std::uint64_t> blockSize = Util::ParseUnsigned(AttributeValue(*sizeText), 16);
  if (!blockSize) Util::ThrowBadContent(kBlockSizeFile, "not a hexadecimal number");

  std::uint64_t online = 0;
  for (const std::string &name : *blocks)
    if (Util::NumberedName(name, "memory") && IsOnlineBlock(host, name)) ++online;
  std::uint64_t bytes = 0;
  // Example: a block size text of "8000000" is 134217728 bytes, so 16 online blocks give
  // 2147483648.
  if (__builtin_mul_overflow(online, *blockSize, &bytes))
    Util::ThrowBadContent(kBlockSizeFile, "the block size times the online blocks exceeds 64 bits");
  // No online block also yields nullopt, so the caller uses MemTotal rather than reporting 0.
  return online == 0 ? std::nullopt : std::optional(bytes);
}

std::uint64_t MemTotalBytes(const HostRoot &host) {
  const std::optional<std::uint64_t> kibibytes =
      MeminfoKibibytes(host.ReadFile(kMeminfoFile), "MemTotal", kMeminfoFile);
  if (!kibibytes) Util::ThrowBadContent(kMeminfoFile, "no MemTotal line");
  // Cannot overflow, because MeminfoKibibytes throws for values above UINT64_MAX / 1024.
  return *kibibytes * 1024;
}

}  // namespace

std::uint64_t MemoryInfoImpl::GetPhysicalMemory() {
  const HostRoot host = HostRoot::Current();
  if (const std::optional<std::uint64_t> bytes = OnlineBlockBytes(host)) return *bytes;
  return MemTotalBytes(host);
}

std::uint64_t MemoryInfoImpl::GetReliableMemory() { return 0; }

std::uint64_t MemoryInfoImpl::GetNumNUMANodes() {
  const HostRoot host = HostRoot::Current();
  if (const std::optional<std::string> online = host.ReadOptionalFile(kOnlineNodesFile)) {
    const std::uint64_t count = Util::IdList::Parse(*online, kOnlineNodesFile).Count();
    if (count > 0) return count;
  }
  std::uint64_t folders = 0;
  for (const std::string &name : host.ListOptionalDirectory(kNodeFolder).value_or(std::vector<std::string>{}))
    if (Util::NumberedName(name, "node")) ++folders;
  // Never returns 0. An empty online list or a host with neither a node list nor node folders
  // counts as one node.
  return folders > 0 ? folders : 1;
}

std::optional<std::string> MemoryInfoImpl::GetTransparentHugePageMode() {
  const std::optional<std::string> choices = HostRoot::Current().ReadOptionalFile(kTransparentHugePageFile);
  return choices ? ChosenWord(*choices) : std::nullopt;
}

}  // namespace OstrelCtl::Hardware
