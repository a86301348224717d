// The record: fixed slots for the known leaves, a sorted extra block for the
// rest, lookup, storing, removal, iteration and the vendor.

#include "cpuidInfo/CpuidInfo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#include "tarselbase/Alloc.h"

namespace {

// One leaf of the slot map: slotCount consecutive slots for subleaves 0 to
// slotCount - 1, or, with slotCount 0, one slot that serves every subleaf.
struct SlotLeaf {
  std::uint32_t leaf;
  // Index into CpuidInfo::fixed of this leaf's subleaf 0, or of its single shared slot; each
  // entry's firstSlot must equal the running total of the slots before it, which
  // SlotMapIsConsistent checks.
  std::uint32_t firstSlot;
  std::uint32_t slotCount;
};

// Example: leaf 0x4 starts at slot 3 with 7 slots, so subleaf 2 lands in slot 5 and subleaf 7 has
// no slot and goes to the extra block; leaf 0x2 has count 0, so slot 2 takes it for any subleaf.
constexpr SlotLeaf kSlotMap[] = {
    // Basic range.
    {0x0, 0, 0},
    {0x1, 1, 0},
    {0x2, 2, 0},
    {0x4, 3, 7},
    {0x5, 10, 0},
    {0x6, 11, 0},
    {0x7, 12, 3},
    {0x9, 15, 0},
    {0xA, 16, 0},
    {0xB, 17, 3},
    {0xD, 20, 19},
    {0xF, 39, 2},
    {0x10, 41, 4},
    {0x12, 45, 4},
    {0x14, 49, 2},
    {0x15, 51, 0},
    {0x16, 52, 0},
    {0x17, 53, 4},
    {0x18, 57, 8},
    {0x19, 65, 0},
    {0x1A, 66, 0},
    {0x1B, 67, 2},
    {0x1C, 69, 0},
    {0x1D, 70, 2},
    {0x1E, 72, 1},
    {0x1F, 73, 6},
    {0x20, 79, 1},
    {0x21, 80, 1},
    {0x23, 81, 4},
    // Hypervisor range.
    {0x40000000, 85, 0},
    {0x40000001, 86, 0},
    {0x40000002, 87, 0},
    {0x40000003, 88, 0},
    {0x40000004, 89, 0},
    {0x40000005, 90, 0},
    {0x40000006, 91, 0},
    {0x40000010, 92, 0},
    // Extended range.
    {0x80000000, 93, 0},
    {0x80000001, 94, 0},
    {0x80000002, 95, 0},
    {0x80000003, 96, 0},
    {0x80000004, 97, 0},
    {0x80000005, 98, 0},
    {0x80000006, 99, 0},
    {0x80000007, 100, 0},
    {0x80000008, 101, 0},
    {0x8000000A, 102, 0},
    {0x80000019, 103, 0},
    {0x8000001A, 104, 0},
    {0x8000001B, 105, 0},
    {0x8000001C, 106, 0},
    {0x8000001D, 107, 5},
    {0x8000001E, 112, 0},
    {0x8000001F, 113, 0},
    {0x80000020, 114, 4},
    {0x80000021, 118, 0},
    {0x80000022, 119, 0},
    {0x80000023, 120, 0},
    {0x80000026, 121, 4},
};

// Sorted by leaf (the lookup bisects), slots consecutive, all 125 used.
constexpr bool SlotMapIsConsistent() {
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < std::size(kSlotMap); ++i) {
    if (kSlotMap[i].firstSlot != next || (i > 0 && kSlotMap[i - 1].leaf >= kSlotMap[i].leaf)) return false;
    // A leaf with slotCount 0 still takes one slot, hence the max with 1.
    next += std::max(kSlotMap[i].slotCount, 1u);
  }
  return next == kCpuidInfoFixedSlots;
}
// Adding or dropping a leaf means changing the count here, the later firstSlot values and
// kCpuidInfoFixedSlots together, or the build fails.
static_assert(std::size(kSlotMap) == 59 && SlotMapIsConsistent());

// Leaves whose subleaves are distinct answers; any other leaf has one answer
// whatever the subleaf. Sorted for bisection.
constexpr std::uint32_t kSubleafIndexedLeaves[] = {0x4,  0x7,  0xB,  0xD,        0xF,        0x10,      0x12,
                                                   0x14, 0x17, 0x18, 0x1B,       0x1D,       0x1E,      0x1F,
                                                   0x20, 0x21, 0x23, 0x8000001D, 0x80000020, 0x80000026};
static_assert(std::is_sorted(std::begin(kSubleafIndexedLeaves), std::end(kSubleafIndexedLeaves)));

// Nodes added to the extra block's capacity each time it fills: the first block holds 10, then 20,
// 30 and so on.
constexpr std::uint32_t kExtraGrowth = 10;

bool IsSubleafIndexed(std::uint32_t leaf) {
  return std::binary_search(std::begin(kSubleafIndexedLeaves), std::end(kSubleafIndexedLeaves), leaf);
}

// Bisects kSlotMap for leaf: (0xD, 5) gives 20 + 5 = 25, (0xD, 19) gives none because the count is
// 19, and (0x80000001, 9) gives 94 because a count-0 slot serves every subleaf.
std::optional<std::uint32_t> SlotOf(std::uint32_t leaf, std::uint32_t subleaf) {
  const SlotLeaf *entry =
      std::lower_bound(std::begin(kSlotMap), std::end(kSlotMap), leaf,
                       [](const SlotLeaf &each, std::uint32_t wanted) { return each.leaf < wanted; });
  if (entry == std::end(kSlotMap) || entry->leaf != leaf) return std::nullopt;
  if (entry->slotCount == 0) return entry->firstSlot;
  if (subleaf < entry->slotCount) return entry->firstSlot + subleaf;
  return std::nullopt;
}

// Leaf in the high 32 bits and subleaf in the low ones, so key order is leaf order, then subleaf
// order: (1, 5) is 0x0000000100000005.
std::uint64_t KeyOf(std::uint32_t leaf, std::uint32_t subleaf) { return std::uint64_t{leaf} << 32 | subleaf; }
std::uint64_t KeyOf(const CpuidInfoNode &node) { return KeyOf(node.leaf, node.subleaf); }

// A slot is empty only when every byte is zero, as calloc and removal leave it; a stored leaf 0
// subleaf 0 answer whose registers are all zero therefore also reads as absent.
bool IsAbsent(const CpuidInfoNode &node) {
  static constexpr CpuidInfoNode kAbsent{};
  return std::memcmp(&node, &kAbsent, sizeof node) == 0;
}

// The all-ones value of CpuidInfo::extra: the block follows the record.
// A marker compared against, never dereferenced.
CpuidInfoExtra *ExtraFollowsRecord() {
  return reinterpret_cast<CpuidInfoExtra *>(UINTPTR_MAX);  // NOLINT(performance-no-int-to-ptr)
}

// With the marker, the block starts right after the CpuidInfo in the same allocation, as
// CpuidInfo_Clone lays it out; otherwise extra is returned as it is and may be null.
CpuidInfoExtra *ExtraBlock(const CpuidInfo *info) {
  if (info->extra != ExtraFollowsRecord()) return info->extra;
  return reinterpret_cast<CpuidInfoExtra *>(const_cast<CpuidInfo *>(info) + 1);
}

std::uint32_t ExtraCount(const CpuidInfo *info) {
  const CpuidInfoExtra *block = ExtraBlock(info);
  return block ? block->count : 0;
}

// Header plus room for capacity nodes.
std::size_t ExtraBytes(std::uint32_t capacity) { return sizeof(CpuidInfoExtra) + capacity * sizeof(CpuidInfoNode); }

// A block that shares the record's allocation is not freed on its own.
void ReleaseExtra(CpuidInfo *info) {
  // Resetting extra to null lets ExtraBlock and CpuidInfo_IsEmpty see that no block is left.
  if (info->extra != ExtraFollowsRecord()) std::free(info->extra);
  info->extra = nullptr;
}

// The extra block with room for one more node. A block that shares the
// record's allocation cannot be reallocated: it moves to a block of its own.
CpuidInfoExtra *ExtraWithRoom(CpuidInfo *info) {
  CpuidInfoExtra *block = ExtraBlock(info);
  if (block == nullptr) {
    // No block yet: start with room for kExtraGrowth nodes.
    block = static_cast<CpuidInfoExtra *>(Tarsel::SafeMalloc(ExtraBytes(kExtraGrowth)));
    block->count = 0;
    block->capacity = kExtraGrowth;
  } else if (block->count == block->capacity) {
    const std::uint32_t capacity = block->capacity + kExtraGrowth;
    // Only the header and the count nodes in use are copied; the old block stays inside the
    // record's allocation and is freed with the record.
    if (info->extra == ExtraFollowsRecord()) {
      auto *own = static_cast<CpuidInfoExtra *>(Tarsel::SafeMalloc(ExtraBytes(capacity)));
      block = static_cast<CpuidInfoExtra *>(std::memcpy(own, block, ExtraBytes(block->count)));
    } else {
      block = static_cast<CpuidInfoExtra *>(Tarsel::SafeRealloc(block, ExtraBytes(capacity)));
    }
    block->capacity = capacity;
  }
  // From here on extra points at a block of its own, never at the marker.
  info->extra = block;
  return block;
}

// For a leaf that is not subleaf-indexed, a node of that leaf answers any subleaf: a node stored
// for leaf 0x80000099 subleaf 0 also answers subleaf 3.
bool ExtraMatches(const CpuidInfoNode &node, std::uint32_t leaf, std::uint32_t subleaf) {
  return node.leaf == leaf && (node.subleaf == subleaf || !IsSubleafIndexed(leaf));
}

// Index of the extra node that answers leaf/subleaf; the scan stops at the
// first node beyond the key.
std::optional<std::uint32_t> FindExtra(const CpuidInfo *info, std::uint32_t leaf, std::uint32_t subleaf) {
  const CpuidInfoExtra *block = ExtraBlock(info);
  // The match test comes before the break, so a non-indexed leaf's node with a larger subleaf is
  // still found; the break relies on the block being sorted by key.
  for (std::uint32_t i = 0; block && i < block->count; ++i) {
    if (ExtraMatches(block->nodes[i], leaf, subleaf)) return i;
    if (KeyOf(block->nodes[i]) > KeyOf(leaf, subleaf)) break;
  }
  return std::nullopt;
}

// Inserts after the last node whose key is not greater.
CpuidInfoNode *InsertExtra(CpuidInfo *info, const CpuidInfoNode &node) {
  CpuidInfoExtra *block = ExtraWithRoom(info);
  std::uint32_t at = block->count;
  while (at > 0 && KeyOf(block->nodes[at - 1]) > KeyOf(node)) --at;
  // Shifts the tail up by one; ExtraWithRoom has made room for it.
  std::memmove(&block->nodes[at + 1], &block->nodes[at], (block->count - at) * sizeof(CpuidInfoNode));
  block->nodes[at] = node;
  ++block->count;
  return &block->nodes[at];
}

void EraseExtra(CpuidInfo *info, std::uint32_t index) {
  CpuidInfoExtra *block = ExtraBlock(info);
  // Shifts later nodes down over index, which must be below count; when the last node goes, the
  // block is released and extra returns to null.
  std::memmove(&block->nodes[index], &block->nodes[index + 1], (block->count - index - 1) * sizeof(CpuidInfoNode));
  if (--block->count == 0) ReleaseExtra(info);
}

// Index of the first extra node whose key is not below key.
std::uint32_t FirstExtraFrom(const CpuidInfo *info, std::uint64_t key) {
  const CpuidInfoExtra *block = ExtraBlock(info);
  std::uint32_t index = 0;
  while (block && index < block->count && KeyOf(block->nodes[index]) < key) ++index;
  return index;
}

// The extra node a walk is to deliver next, or null. When the block changed
// since the walk last looked, the remembered key finds the place again.
const CpuidInfoNode *NextExtra(const CpuidInfo *info, CpuidInfoIter *iter) {
  const CpuidInfoExtra *block = ExtraBlock(info);
  const std::uint32_t count = ExtraCount(info);
  const std::uint64_t remembered = KeyOf(iter->extraLeaf, iter->extraSubleaf);
  // An insert or erase since the last call can shift nodes, so nextExtra may no longer hold the
  // remembered key; the walk then resumes at the first node not below that key, so nothing is
  // delivered twice.
  if (iter->extraPending && (iter->nextExtra >= count || KeyOf(block->nodes[iter->nextExtra]) != remembered)) {
    iter->nextExtra = FirstExtraFrom(info, remembered);
  }
  return iter->nextExtra < count ? &block->nodes[iter->nextExtra] : nullptr;
}

// The stored answer, or an all-zero one.
const CpuidInfoNode &NodeOrZeros(const CpuidInfo *info, std::uint32_t leaf, std::uint32_t subleaf) {
  static constexpr CpuidInfoNode kMissing{};
  const CpuidInfoNode *stored = CpuidInfoNodePtr(info, leaf, subleaf);
  return stored ? *stored : kMissing;
}

void RememberNextExtra(const CpuidInfo *info, CpuidInfoIter *iter) {
  // extraPending false means the block was used up when last looked at, so NextExtra does not
  // search again.
  iter->extraPending = iter->nextExtra < ExtraCount(info);
  if (!iter->extraPending) return;
  const CpuidInfoNode &next = ExtraBlock(info)->nodes[iter->nextExtra];
  iter->extraLeaf = next.leaf;
  iter->extraSubleaf = next.subleaf;
}

}  // namespace

// calloc leaves every slot absent, extra null and the vendor zero, so CpuidInfo_IsEmpty holds for
// a new record.
CpuidInfo *CpuidInfo_New() { return static_cast<CpuidInfo *>(Tarsel::SafeCalloc(1, sizeof(CpuidInfo))); }

CpuidInfoNode *CpuidInfo_Update(CpuidInfo *info, std::uint32_t leaf, std::uint32_t subleaf, std::uint64_t eaxEbx,
                                std::uint64_t ecxEdx) {
  // eaxEbx carries eax in its low half and ebx in its high half, ecxEdx likewise: eaxEbx
  // 0x0000000200000001 gives eax 1 and ebx 2.
  const CpuidInfoNode node{leaf,
                           subleaf,
                           static_cast<std::uint32_t>(eaxEbx),
                           static_cast<std::uint32_t>(eaxEbx >> 32),
                           static_cast<std::uint32_t>(ecxEdx),
                           static_cast<std::uint32_t>(ecxEdx >> 32)};
  CpuidInfoNode *stored = nullptr;
  // A fixed slot is tried first, then an extra node that answers the key, which is overwritten
  // together with its subleaf; only then is a node inserted.
  if (const auto slot = SlotOf(leaf, subleaf)) {
    stored = &info->fixed[*slot];
    *stored = node;
  } else if (const auto index = FindExtra(info, leaf, subleaf)) {
    stored = &ExtraBlock(info)->nodes[*index];
    *stored = node;
  } else {
    stored = InsertExtra(info, node);
  }
  // Leaf 0 has one slot for every subleaf, so any subleaf of it replaces the
  // answer the vendor comes from.
  if (leaf == 0) CpuidInfo_UpdateVendor(info);
  // A pointer into the extra block is stale after a later insert grows or moves the block.
  return stored;
}

const CpuidInfoNode *CpuidInfoNodePtr(const CpuidInfo *info, std::uint32_t leaf, std::uint32_t subleaf) {
  if (const auto slot = SlotOf(leaf, subleaf)) {
    const CpuidInfoNode &node = info->fixed[*slot];
    // An all-zero slot gives null, the same as an extra node that is not there.
    return IsAbsent(node) ? nullptr : &node;
  }
  const auto index = FindExtra(info, leaf, subleaf);
  return index ? &ExtraBlock(info)->nodes[*index] : nullptr;
}

CpuidInfoNode *CpuidInfoNodePtr(CpuidInfo *info, std::uint32_t leaf, std::uint32_t subleaf) {
  return const_cast<CpuidInfoNode *>(CpuidInfoNodePtr(static_cast<const CpuidInfo *>(info), leaf, subleaf));
}

// Every CPU gets the same registers, and a leaf that is not stored gives zeros; answers must hold
// numCpus entries.
void CpuidInfo_Query(const CpuidInfo *info, CpuidInfoQuery *query) {
  const CpuidInfoNode &node = NodeOrZeros(info, query->leaf, query->subleaf);
  for (std::uint32_t i = 0; i < query->numCpus; ++i) {
    CpuidInfoAnswer &answer = query->answers[i];
    answer.eax = node.eax;
    answer.ebx = node.ebx;
    answer.ecx = node.ecx;
    answer.edx = node.edx;
  }
}

// The record is not read: a zeroed iterator starts at slot 0 and extra index 0.
void CpuidInfo_IterInit(CpuidInfoIter *iter, const CpuidInfo *) { *iter = CpuidInfoIter{}; }

bool CpuidInfo_Next(const CpuidInfo *info, CpuidInfoIter *iter, CpuidInfoNode *node) {
  while (iter->nextSlot < kCpuidInfoFixedSlots && IsAbsent(info->fixed[iter->nextSlot])) ++iter->nextSlot;
  const CpuidInfoNode *slot = iter->nextSlot < kCpuidInfoFixedSlots ? &info->fixed[iter->nextSlot] : nullptr;
  const CpuidInfoNode *extra = NextExtra(info, iter);
  if (slot == nullptr && extra == nullptr) return false;
  // Merge step: the smaller key comes first, and on a tie the fixed slot wins.
  if (slot != nullptr && (extra == nullptr || KeyOf(*slot) <= KeyOf(*extra))) {
    *node = *slot;
    ++iter->nextSlot;
  } else {
    *node = *extra;
    ++iter->nextExtra;
  }
  // Remembering after every step lets NextExtra notice a removal made between two calls.
  RememberNextExtra(info, iter);
  return true;
}

void CpuidInfo_RemoveLevel(CpuidInfo *info, std::uint32_t leaf, std::uint32_t subleaf) {
  if (const auto slot = SlotOf(leaf, subleaf)) {
    // Zeroes the slot whatever subleaf it holds, since a count-0 slot serves every subleaf.
    info->fixed[*slot] = CpuidInfoNode{};
  } else if (const auto index = FindExtra(info, leaf, subleaf)) {
    EraseExtra(info, *index);
  }
  // Removing leaf 0 leaves the vendor unknown and its string empty.
  if (leaf == 0) CpuidInfo_UpdateVendor(info);
}

void CpuidInfo_RemoveLevels(CpuidInfo *info, std::uint32_t firstLeaf, std::uint32_t lastLeaf) {
  // Inclusive at both ends.
  auto inRange = [&](const CpuidInfoNode &node) { return node.leaf >= firstLeaf && node.leaf <= lastLeaf; };
  for (CpuidInfoNode &slot : info->fixed) {
    if (inRange(slot)) slot = CpuidInfoNode{};
  }
  if (CpuidInfoExtra *block = ExtraBlock(info)) {
    // remove_if keeps the kept nodes in their order, so the block stays sorted.
    const CpuidInfoNode *kept = std::remove_if(block->nodes, block->nodes + block->count, inRange);
    block->count = static_cast<std::uint32_t>(kept - block->nodes);
    if (block->count == 0) ReleaseExtra(info);
  }
  if (firstLeaf == 0) CpuidInfo_UpdateVendor(info);
}

bool CpuidInfo_IsEmpty(const CpuidInfo *info) {
  // An empty extra block counts as absent only because removal releases it; a clone that still
  // holds the marker is not empty.
  return info->vendor == 0 &&
         std::all_of(std::begin(info->vendorString), std::end(info->vendorString),
                     [](char each) { return each == 0; }) &&
         std::all_of(std::begin(info->fixed), std::end(info->fixed), IsAbsent) && info->extra == nullptr;
}

CpuidInfo *CpuidInfo_Clone(const CpuidInfo *info) {
  const std::uint32_t count = ExtraCount(info);
  // One allocation holds the copy and, right after it, an exactly full extra block; the first
  // insert into the copy moves the block out through ExtraWithRoom.
  auto *copy = static_cast<CpuidInfo *>(Tarsel::SafeMalloc(sizeof(CpuidInfo) + (count ? ExtraBytes(count) : 0)));
  std::memcpy(copy, info, sizeof(CpuidInfo));
  // The copy must never free or share the source's block.
  copy->extra = nullptr;
  if (count != 0) {
    copy->extra = ExtraFollowsRecord();
    CpuidInfoExtra *block = ExtraBlock(copy);
    block->count = block->capacity = count;
    std::memcpy(block->nodes, ExtraBlock(info)->nodes, count * sizeof(CpuidInfoNode));
  }
  return copy;
}

void CpuidInfo_RegsVendorStr(std::uint32_t ebx, std::uint32_t ecx, std::uint32_t edx, char vendorString[13]) {
  // Leaf 0 gives the vendor text in ebx, edx, ecx order: 12 bytes plus a terminating NUL, hence 13
  // chars.
  std::memcpy(vendorString, &ebx, 4);
  std::memcpy(vendorString + 4, &edx, 4);
  std::memcpy(vendorString + 8, &ecx, 4);
  vendorString[12] = '\0';
}

std::uint32_t CpuidInfo_ComputeVendor(std::uint32_t ebx, std::uint32_t ecx, std::uint32_t edx) {
  static constexpr struct {
    const char *text;
    CpuidInfoVendor vendor;
  } kVendors[] = {
      {"GenuineIntel", CPUID_VENDOR_INTEL}, {"AuthenticAMD", CPUID_VENDOR_AMD},
      {"CyrixInstead", CPUID_VENDOR_CYRIX}, {"CentaurHauls", CPUID_VENDOR_CENTAUR},
      {"HygonGenuine", CPUID_VENDOR_HYGON},
  };
  char text[13];
  CpuidInfo_RegsVendorStr(ebx, ecx, edx, text);
  // Anything that matches none of these, such as an empty text from zero registers, is
  // CPUID_VENDOR_UNKNOWN.
  for (const auto &each : kVendors) {
    if (std::strcmp(text, each.text) == 0) return each.vendor;
  }
  return CPUID_VENDOR_UNKNOWN;
}

void CpuidInfo_UpdateVendor(CpuidInfo *info) {
  // With no leaf 0 stored, zeros give an empty vendor string.
  const CpuidInfoNode &leaf0 = NodeOrZeros(info, 0, 0);
  info->vendor = CpuidInfo_ComputeVendor(leaf0.ebx, leaf0.ecx, leaf0.edx);
  CpuidInfo_RegsVendorStr(leaf0.ebx, leaf0.ecx, leaf0.edx, info->vendorString);
}

void CpuidInfo_Free(CpuidInfo *info) {
  if (info == nullptr) return;
  // Frees only a block of the record's own; a block that follows the record goes with
  // std::free(info).
  ReleaseExtra(info);
  std::free(info);
}

void CpuidInfo_FreeArray(CpuidInfo *infos, std::uint32_t count) {
  if (infos == nullptr) return;
  // Each element's own block first, then the array itself.
  for (std::uint32_t i = 0; i < count; ++i) ReleaseExtra(&infos[i]);
  std::free(infos);
}
