// The record on its own: slots and the extra block, lookup, walks (also while
// the record changes), removal, clones and the vendor.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ScriptedCpus.h"
#include "cpuidInfo/CpuidInfo.h"

namespace {

using namespace CpuidTest;

// A pointer value that is never dereferenced: a record whose extra field holds it keeps its extra
// block in the same allocation, directly after the record, as ExtraOf resolves it.
CpuidInfoExtra *const kExtraFollowsRecord =
    reinterpret_cast<CpuidInfoExtra *>(UINTPTR_MAX);  // NOLINT(performance-no-int-to-ptr): a marker only

// Packs the four registers into the two 64-bit words that CpuidInfo_Update takes, ebx above eax
// and edx above ecx, so the default {1, 2, 3, 4} goes in as 0x0000000200000001 and
// 0x0000000400000003; returns the node that now holds the answer.
CpuidInfoNode *Store(CpuidInfo *info, std::uint32_t leaf, std::uint32_t subleaf, Registers answer = {1, 2, 3, 4}) {
  return CpuidInfo_Update(info, leaf, subleaf, std::uint64_t{answer.ebx} << 32 | answer.eax,
                          std::uint64_t{answer.edx} << 32 | answer.ecx);
}

// The extra block, wherever it lives.
const CpuidInfoExtra *ExtraOf(const CpuidInfo *info) {
  return info->extra == kExtraFollowsRecord ? reinterpret_cast<const CpuidInfoExtra *>(info + 1) : info->extra;
}

std::vector<Key> ExtraKeys(const CpuidInfo *info) {
  const CpuidInfoExtra *block = ExtraOf(info);
  std::vector<Key> keys;
  // A record without an extra block gives an empty list; otherwise keys come back in storage
  // order, which the tests expect to be key order.
  for (std::uint32_t i = 0; block && i < block->count; ++i)
    keys.emplace_back(block->nodes[i].leaf, block->nodes[i].subleaf);
  return keys;
}

// Lets unique_ptr release records through CpuidInfo_Free rather than delete.
struct FreeInfo {
  void operator()(CpuidInfo *info) const { CpuidInfo_Free(info); }
};
using Record = std::unique_ptr<CpuidInfo, FreeInfo>;

// Keys are stored in the order given, each with the answer {1, 2, 3, 4}, so callers can feed a
// shuffled list to test ordering.
Record NewRecord(const std::vector<Key> &keys = {}) {
  Record info(CpuidInfo_New());
  for (const auto &[leaf, subleaf] : keys) Store(info.get(), leaf, subleaf);
  return info;
}

TEST(CpuidRecord, ExtraBlockGrowsTenNodesAtATimeStaysSortedAndGoesWhenEmpty) {
  Record info = NewRecord();
  // Leaf 0xD has slots for subleaves 0 to 18; subleaves 19 to 43 go to the
  // extra block, stored out of order.
  std::vector<std::uint32_t> subleaves;
  // Since 7 and 25 share no factor, (i * 7) % 25 visits 0 to 24 once each, giving every subleaf 19
  // to 43 exactly once in scrambled order: 19, 26, 33, 40, 22, and so on.
  for (std::uint32_t i = 0; i < 25; ++i) subleaves.push_back(19 + (i * 7) % 25);
  for (std::uint32_t i = 0; i < subleaves.size(); ++i) {
    // eax carries the subleaf so each later lookup can tell which node answered.
    Store(info.get(), 0xD, subleaves[i], {subleaves[i]});
    ASSERT_NE(info->extra, nullptr);
    EXPECT_EQ(info->extra->count, i + 1);
    // Capacity grows in steps of ten: counts 1 to 10 give 10, the 11th store (i = 10) gives 20,
    // and the 21st to 25th give 30.
    EXPECT_EQ(info->extra->capacity, (i / 10 + 1) * 10);
  }
  EXPECT_EQ(ExtraKeys(info.get()), SubleafRun(0xD, 19, 43));
  for (const std::uint32_t subleaf : subleaves) {
    const CpuidInfoNode *node = CpuidInfoNodePtr(info.get(), 0xD, subleaf);
    ASSERT_NE(node, nullptr) << subleaf;
    EXPECT_EQ(node->eax, subleaf);
  }

  // Removing in reverse insertion order takes nodes from every position of the block, and the last
  // removal must drop the block entirely and leave the record empty.
  for (auto subleaf = subleaves.rbegin(); subleaf != subleaves.rend(); ++subleaf) {
    CpuidInfo_RemoveLevel(info.get(), 0xD, *subleaf);
    EXPECT_EQ(CpuidInfoNodePtr(info.get(), 0xD, *subleaf), nullptr);
  }
  EXPECT_EQ(info->extra, nullptr);
  EXPECT_TRUE(CpuidInfo_IsEmpty(info.get()));
}

TEST(CpuidRecord, LookupFindsSlotsAndExtraNodesBySubleafWhereItCounts) {
  struct Case {
    const char *what;
    Key stored;
    Key asked;
    bool found;
  };
  // Whether the subleaf is part of the key depends on the leaf: leaves 0x2, 0xC and 0xFFFFFFFF
  // match any subleaf, while leaf 0x4 matches only the stored one, both in its slots and beyond
  // them.
  const Case cases[] = {
      {"a slot for every subleaf", {0x2, 7}, {0x2, 0}, true},
      {"a subleaf slot", {0x4, 6}, {0x4, 6}, true},
      {"another subleaf slot", {0x4, 6}, {0x4, 5}, false},
      {"a subleaf beyond the slots", {0x4, 9}, {0x4, 9}, true},
      {"another subleaf beyond the slots", {0x4, 9}, {0x4, 8}, false},
      {"a leaf without a slot and without subleaves", {0xC, 3}, {0xC, 0}, true},
      {"a leaf without a slot", {0x99, 0}, {0x98, 0}, false},
      {"the highest leaf", {0xFFFFFFFF, 1}, {0xFFFFFFFF, 2}, true},
  };
  for (const Case &each : cases) {
    SCOPED_TRACE(each.what);
    Record info = NewRecord();
    const CpuidInfoNode *stored = Store(info.get(), each.stored.first, each.stored.second, {9, 8, 7, 6});
    const CpuidInfoNode *found = CpuidInfoNodePtr(info.get(), each.asked.first, each.asked.second);
    // Lookup must return the very node Store returned, not a copy.
    EXPECT_EQ(found, each.found ? stored : nullptr);
    if (found) {
      // The node keeps the subleaf it was stored under even when found through another one.
      EXPECT_EQ(KeysOf({*found}), std::vector<Key>{each.stored});
      EXPECT_EQ(RegistersOf(*found), (Registers{9, 8, 7, 6}));
    }
  }
}

TEST(CpuidRecord, StoringAgainReplacesTheNode) {
  Record info = NewRecord();
  Store(info.get(), 0xC, 1, {1});
  Store(info.get(), 0xC, 5, {2});  // leaf 0xC has no subleaves: the same answer
  Store(info.get(), 0xD, 30, {3});
  Store(info.get(), 0xD, 30, {4});
  Store(info.get(), 0x1, 0, {5});
  Store(info.get(), 0x1, 0, {6});
  // The second store to leaf 0xC takes over the node and its key, so the block holds 0xC/5 and not
  // 0xC/1; leaf 0x1 lives in a slot and never appears here.
  EXPECT_EQ(ExtraKeys(info.get()), (std::vector<Key>{{0xC, 5}, {0xD, 30}}));
  std::vector<std::uint32_t> eaxes;
  for (const CpuidInfoNode &node : Walk(info.get())) eaxes.push_back(node.eax);
  // One node per key and the latest answer wins: slot 0x1 gives 6, then 0xC gives 2 and 0xD/30
  // gives 4, in key order.
  EXPECT_EQ(eaxes, (std::vector<std::uint32_t>{6, 2, 4}));
}

TEST(CpuidRecord, QueryAnswersEveryEntryFromTheRecord) {
  Record info = NewRecord();
  Store(info.get(), 0x1, 0, {1, 2, 3, 4});
  // The query ends in a flexible array, so it is sized for the header plus three answers and
  // released with std::free.
  auto query = std::unique_ptr<CpuidInfoQuery, decltype(&std::free)>(
      static_cast<CpuidInfoQuery *>(std::calloc(1, sizeof(CpuidInfoQuery) + 3 * sizeof(CpuidInfoAnswer))), &std::free);
  // Leaf 0x5 was never stored, so every answer must come back all zeros.
  for (const auto &[leaf, expected] : {std::pair{0x1u, Registers{1, 2, 3, 4}}, std::pair{0x5u, Registers{}}}) {
    *query = CpuidInfoQuery{leaf, 0, 3};
    // Filling the answers with 7 and 9s first shows whether the query overwrites every register of
    // every entry.
    for (CpuidInfoAnswer &answer : std::span(query->answers, 3)) answer = {7, 9, 9, 9, 9};
    CpuidInfo_Query(info.get(), query.get());
    for (const CpuidInfoAnswer &answer : std::span(query->answers, 3)) {
      EXPECT_EQ((Registers{answer.eax, answer.ebx, answer.ecx, answer.edx}), expected) << leaf;
    }
  }
}

// Slots and extra nodes side by side in key order.
const std::vector<Key> kInterleaved = {
    {0x0, 0}, {0x3, 0},        {0xC, 0},        {0xD, 0},        {0xD, 18},       {0xD, 19},
    {0xF, 1}, {0x40000010, 0}, {0x80000026, 3}, {0x80000026, 4}, {0x80000027, 0}, {0xFFFFFFFF, 0},
};

TEST(CpuidWalk, DeliversSlotsAndExtraNodesInKeyOrder) {
  EXPECT_TRUE(Walk(NewRecord().get()).empty());
  std::vector<Key> shuffled = kInterleaved;
  std::reverse(shuffled.begin(), shuffled.end());
  // Reversing and then rotating by five gives an insertion order that is neither sorted nor
  // reverse sorted.
  std::rotate(shuffled.begin(), shuffled.begin() + 5, shuffled.end());
  Record info = NewRecord(shuffled);
  EXPECT_EQ(KeysOf(Walk(info.get())), kInterleaved);

  CpuidInfoIter iter;
  CpuidInfo_IterInit(&iter, info.get());
  CpuidInfoNode node;
  // The twelve keys of kInterleaved yield exactly twelve successful steps, and once exhausted the
  // iterator stays exhausted on repeated calls.
  for (std::size_t i = 0; i < kInterleaved.size(); ++i) ASSERT_TRUE(CpuidInfo_Next(info.get(), &iter, &node));
  EXPECT_FALSE(CpuidInfo_Next(info.get(), &iter, &node));
  EXPECT_FALSE(CpuidInfo_Next(info.get(), &iter, &node));
}

// A walk in progress must keep going from its last delivered key: removed nodes ahead are skipped,
// inserts behind are not delivered, and inserts ahead are delivered even if the block moves in
// memory.
TEST(CpuidWalk, FindsItsPlaceAfterTheRecordChanges) {
  // Slots 1, 5, 0xD/0 and 0x80000000; extra nodes 3, 0xC, 0xD/19, 0xD/20 and
  // 0x80000030. Each change comes after 3 and 0xC have been delivered.
  const std::vector<Key> before = {{0x1, 0}, {0x3, 0}, {0x5, 0}, {0xC, 0}};
  struct Case {
    const char *change;
    std::function<void(CpuidInfo *)> apply;
    std::vector<Key> rest;
  };
  const Case cases[] = {
      {"nothing", [](CpuidInfo *) {}, {{0xD, 0}, {0xD, 19}, {0xD, 20}, {0x80000000, 0}, {0x80000030, 0}}},
      {"the next extra node removed",
       [](CpuidInfo *info) { CpuidInfo_RemoveLevel(info, 0xD, 19); },
       {{0xD, 0}, {0xD, 20}, {0x80000000, 0}, {0x80000030, 0}}},
      {"an extra node inserted behind the walk",
       [](CpuidInfo *info) { Store(info, 0x8, 0); },
       {{0xD, 0}, {0xD, 19}, {0xD, 20}, {0x80000000, 0}, {0x80000030, 0}}},
      {"extra nodes inserted ahead, the block reallocated",
       [](CpuidInfo *info) {
         // Ten more extra nodes take the count from 5 to 15, past the capacity of 10, so the block
         // is reallocated during the walk.
         for (std::uint32_t subleaf = 30; subleaf < 40; ++subleaf) Store(info, 0xD, subleaf);
       },
       Joined({{{0xD, 0}, {0xD, 19}, {0xD, 20}}, SubleafRun(0xD, 30, 39), {{0x80000000, 0}, {0x80000030, 0}}})},
      {"every extra node removed",
       [](CpuidInfo *info) {
         for (const auto &[leaf, subleaf] : ExtraKeys(info)) CpuidInfo_RemoveLevel(info, leaf, subleaf);
       },
       {{0xD, 0}, {0x80000000, 0}}},
      {"a slot ahead removed",
       [](CpuidInfo *info) { CpuidInfo_RemoveLevel(info, 0x80000000, 0); },
       {{0xD, 0}, {0xD, 19}, {0xD, 20}, {0x80000030, 0}}},
  };
  for (const Case &each : cases) {
    SCOPED_TRACE(each.change);
    // Slot keys are stored before extra keys; the walk must still interleave them by key.
    Record info = NewRecord(
        {{0x1, 0}, {0x5, 0}, {0xD, 0}, {0x80000000, 0}, {0x3, 0}, {0xC, 0}, {0xD, 19}, {0xD, 20}, {0x80000030, 0}});
    CpuidInfoIter iter;
    CpuidInfo_IterInit(&iter, info.get());
    std::vector<CpuidInfoNode> delivered(before.size());
    for (CpuidInfoNode &node : delivered) ASSERT_TRUE(CpuidInfo_Next(info.get(), &iter, &node));
    ASSERT_EQ(KeysOf(delivered), before);
    each.apply(info.get());
    std::vector<CpuidInfoNode> rest;
    // Drains the iterator after the change, collecting whatever it still delivers.
    for (CpuidInfoNode node; CpuidInfo_Next(info.get(), &iter, &node);) rest.push_back(node);
    EXPECT_EQ(KeysOf(rest), each.rest);
  }
}

TEST(CpuidClone, CarriesItsExtraNodesInOneAllocationAndMovesThemOutToGrow) {
  Record original = NewRecord(kInterleaved);
  Record clone(CpuidInfo_Clone(original.get()));
  EXPECT_EQ(Walk(clone.get()), Walk(original.get()));
  // The clone holds its extra nodes in its own allocation, sized exactly to the original's count
  // of six.
  ASSERT_EQ(clone->extra, kExtraFollowsRecord);
  EXPECT_EQ(ExtraOf(clone.get())->capacity, ExtraOf(original.get())->count);

  // A seventh extra node does not fit, so the block moves out to its own allocation with capacity
  // 6 + 10 = 16, and the original record is untouched.
  Store(clone.get(), 0xD, 40);
  EXPECT_NE(clone->extra, kExtraFollowsRecord);
  EXPECT_EQ(
      ExtraKeys(clone.get()),
      (std::vector<Key>{{0x3, 0}, {0xC, 0}, {0xD, 19}, {0xD, 40}, {0x80000026, 4}, {0x80000027, 0}, {0xFFFFFFFF, 0}}));
  EXPECT_EQ(clone->extra->capacity, 16u);
  EXPECT_NE(CpuidInfoNodePtr(clone.get(), 0xD, 40), nullptr);
  EXPECT_EQ(CpuidInfoNodePtr(original.get(), 0xD, 40), nullptr);

  // Emptied in place, the block that shares the clone's allocation is let go
  // without being freed on its own.
  Record emptied(CpuidInfo_Clone(original.get()));
  // The range 0x0 to 0xFFFFFFFF covers every leaf, so all nodes go and the shared block must be
  // dropped.
  CpuidInfo_RemoveLevels(emptied.get(), 0x0, 0xFFFFFFFF);
  EXPECT_EQ(emptied->extra, nullptr);
  EXPECT_TRUE(CpuidInfo_IsEmpty(emptied.get()));

  // The temporary source record is freed at the end of this statement, so the clone must not
  // depend on it; with no extra nodes there is no marker, just null.
  Record withoutExtra(CpuidInfo_Clone(NewRecord({{0x1, 0}}).get()));
  EXPECT_EQ(withoutExtra->extra, nullptr);
  EXPECT_EQ(KeysOf(Walk(withoutExtra.get())), (std::vector<Key>{{0x1, 0}}));
}

// Ranges are inclusive and take every subleaf of each leaf in them: 0xD to 0xD removes 0xD/0,
// 0xD/18 and 0xD/19, a range with first above last removes nothing, and the full range empties the
// record.
TEST(CpuidRemoveLevels, RemovesEveryNodeOfTheLeafRange) {
  struct Case {
    std::uint32_t first, last;
    std::vector<Key> left;
  };
  const Case cases[] = {
      {0xD,
       0xD,
       {{0x0, 0},
        {0x3, 0},
        {0xC, 0},
        {0xF, 1},
        {0x40000010, 0},
        {0x80000026, 3},
        {0x80000026, 4},
        {0x80000027, 0},
        {0xFFFFFFFF, 0}}},
      {0x80000000,
       0xFFFFFFFF,
       {{0x0, 0}, {0x3, 0}, {0xC, 0}, {0xD, 0}, {0xD, 18}, {0xD, 19}, {0xF, 1}, {0x40000010, 0}}},
      {0x5, 0x2, kInterleaved},
      {0x0, 0xFFFFFFFF, {}},
  };
  for (const Case &each : cases) {
    // Leaves are traced in hex to match how they are written in the cases.
    SCOPED_TRACE(::testing::Message() << std::hex << each.first << "-" << each.last);
    Record info = NewRecord(kInterleaved);
    CpuidInfo_RemoveLevels(info.get(), each.first, each.last);
    EXPECT_EQ(KeysOf(Walk(info.get())), each.left);
  }
}

// The registers of leaf 0 that spell a vendor string.
Registers VendorRegisters(const char *text) {
  // eax is set to 0xD and the text is copied in the leaf 0 register order ebx, edx, ecx, four
  // bytes each.
  Registers registers{0xD};
  std::memcpy(&registers.ebx, text, 4);
  std::memcpy(&registers.edx, text + 4, 4);
  std::memcpy(&registers.ecx, text + 8, 4);
  return registers;
}

TEST(CpuidVendor, FollowsLeafZero) {
  // A string one letter away from a known vendor must give CPUID_VENDOR_UNKNOWN.
  const std::pair<const char *, std::uint32_t> cases[] = {
      {"GenuineIntel", CPUID_VENDOR_INTEL}, {"AuthenticAMD", CPUID_VENDOR_AMD},
      {"CyrixInstead", CPUID_VENDOR_CYRIX}, {"CentaurHauls", CPUID_VENDOR_CENTAUR},
      {"HygonGenuine", CPUID_VENDOR_HYGON}, {"GenuineIotel", CPUID_VENDOR_UNKNOWN},
  };
  for (const auto &[text, vendor] : cases) {
    Record info = NewRecord();
    Store(info.get(), 0x0, 0, VendorRegisters(text));
    EXPECT_EQ(info->vendor, vendor) << text;
    EXPECT_STREQ(info->vendorString, text);
  }

  Record info = NewRecord();
  Store(info.get(), 0x0, 0, VendorRegisters("GenuineIntel"));
  // Leaf 0 has one answer for every subleaf: any of them replaces it.
  Store(info.get(), 0x0, 3, VendorRegisters("AuthenticAMD"));
  EXPECT_EQ(info->vendor, CPUID_VENDOR_AMD);
  EXPECT_STREQ(info->vendorString, "AuthenticAMD");
  // Removing leaf 0 clears the vendor to unknown and empties the string.
  CpuidInfo_RemoveLevel(info.get(), 0x0, 0);
  EXPECT_EQ(info->vendor, CPUID_VENDOR_UNKNOWN);
  EXPECT_STREQ(info->vendorString, "");
  EXPECT_TRUE(CpuidInfo_IsEmpty(info.get()));

  Store(info.get(), 0x0, 0, VendorRegisters("HygonGenuine"));
  // A range removal that covers leaf 0 resets the vendor the same way.
  CpuidInfo_RemoveLevels(info.get(), 0x0, 0x3);
  EXPECT_EQ(info->vendor, CPUID_VENDOR_UNKNOWN);
  EXPECT_TRUE(CpuidInfo_IsEmpty(info.get()));
}

}  // namespace
