// The enumeration through scripted processors: which leaves and subleaves it
// asks for and stores, the feature clean-up, and several CPUs at once.

#include <cpuid.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScriptedCpus.h"
#include "cpuidInfo/CpuidInfo.h"

namespace {

using namespace CpuidTest;

using Walks = std::vector<std::vector<CpuidInfoNode>>;

// Every CPU's record as a walk, or nullopt when the population failed.
std::optional<Walks> Populate(std::uint32_t numCpus) {
  // Each caller keeps a ScriptedCpus alive while this runs, and ScriptedQuery answers from it.
  // Every record is walked into a copy before the array is freed, so the result outlives the
  // array.
  CpuidInfo *infos = CpuidInfo_Populate(numCpus, ScriptedQuery);
  // A failed population gives nullopt, the value the failure tests compare against.
  if (infos == nullptr) return std::nullopt;
  Walks walks;
  for (std::uint32_t i = 0; i < numCpus; ++i) walks.push_back(Walk(&infos[i]));
  CpuidInfo_FreeArray(infos, numCpus);
  return walks;
}

std::vector<Key> Sorted(std::vector<Key> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Subleaf 0 of each leaf: one key per leaf, whatever its subleaves.
std::vector<Key> LeavesOf(const std::vector<Key> &keys) {
  std::vector<Key> leaves;
  // Key holds leaf then subleaf; for {(4,0),(4,1),(7,0)} this gives {(4,0),(7,0)}.
  std::copy_if(keys.begin(), keys.end(), std::back_inserter(leaves), [](const Key &key) { return key.second == 0; });
  return Sorted(leaves);
}

std::vector<Key> SubleavesOf(const std::vector<Key> &keys, std::uint32_t leaf) {
  std::vector<Key> subleaves;
  // Unlike LeavesOf this keeps the given order, so comparing its result also checks the order of
  // the subleaves.
  std::copy_if(keys.begin(), keys.end(), std::back_inserter(subleaves),
               [&](const Key &key) { return key.first == leaf; });
  return subleaves;
}

ScriptLine Line(std::uint32_t leaf, std::optional<std::uint32_t> subleaf, Registers answer) {
  return {leaf, subleaf, answer};
}
// A line without a subleaf answers every subleaf of its leaf, as the leaf 0 and leaf 4 lines of
// the rule cases rely on.
ScriptLine Line(std::uint32_t leaf, Registers answer) { return {leaf, std::nullopt, answer}; }

struct DumpCase {
  // Name of a recorded processor dump that ReadDump loads.
  const char *dump;
  // Keys the record must hold, in this order.
  std::vector<Key> stored;
  std::vector<Key> askedBeyond;  // asked, but not stored
};

TEST(CpuidDumps, StoreExactlyWhatTheProcessorReportsWithItsAnswers) {
  const DumpCase cases[] = {
      {"Intel-Skylake-2xXeon6140",
       Joined({Subleaves({{0x0, 1}, {0x1, 1}, {0x2, 1}, {0x3, 1}, {0x4, 5}}), LeafRun(0x5, 0xA),
               Subleaves({{0xB, 3},
                          {0xC, 1},
                          {0xD, 10},
                          {0xE, 1},
                          {0xF, 2},
                          {0x10, 4},
                          {0x11, 1},
                          {0x12, 4},
                          {0x13, 1},
                          {0x14, 2},
                          {0x15, 1},
                          {0x16, 1}}),
               LeafRun(0x80000000, 0x80000008)}),
       {}},
      // The hypervisor bit is set, but the range reports no leaf; 0x20 has a
      // slot but lies beyond the maximum basic leaf 0x1F.
      {"Intel-CPUID.1F-Qemu-2p3d3c2t",
       Joined({Subleaves({{0x0, 1}, {0x1, 1}, {0x2, 1}, {0x3, 1}, {0x4, 5}}), LeafRun(0x5, 0xA),
               Subleaves({{0xB, 3}, {0xC, 1}, {0xD, 2}, {0xE, 1}, {0xF, 2}, {0x10, 4}, {0x11, 1}, {0x12, 4}}),
               LeafRun(0x13, 0x1E), Subleaves({{0x1F, 4}}), LeafRun(0x80000000, 0x8000000A)}),
       {{0x40000000, 0}}},
      {"AMD-17h-Zen-2xEpyc-7451",
       Joined({LeafRun(0x0, 0xC), Subleaves({{0xD, 3}}), LeafRun(0x80000000, 0x8000001C), Subleaves({{0x8000001D, 5}}),
               LeafRun(0x8000001E, 0x8000001F)}),
       {}},
  };
  // Each dump is loaded for its CPU pu0 and populated as a single CPU.
  for (const DumpCase &each : cases) {
    SCOPED_TRACE(each.dump);
    const Script script = ReadDump(each.dump, "pu0");
    ScriptedCpus cpus({script});
    LogCapture log;
    const auto walks = Populate(1);
    ASSERT_TRUE(walks);
    const std::vector<CpuidInfoNode> &nodes = walks->front();
    // Compared unsorted, so the store order is part of what is checked.
    EXPECT_EQ(KeysOf(nodes), each.stored);
    for (const CpuidInfoNode &node : nodes) {
      // Every stored node carries exactly the registers the dump gives for its leaf and subleaf.
      EXPECT_EQ(RegistersOf(node), AnswerOf(script, node.leaf, node.subleaf)) << ::testing::PrintToString(node);
    }
    // Everything asked is what was stored plus askedBeyond: the Qemu dump has leaf 0x40000000
    // asked because of the hypervisor bit, yet nothing from it stored.
    EXPECT_EQ(Sorted(cpus.Asked()), Sorted(Joined({each.stored, each.askedBeyond})));
    // These dumps are consistent, so the feature clean-up logs nothing.
    EXPECT_TRUE(log.lines.empty());
  }
}

struct RuleCase {
  const char *rule;
  Script lines;
  std::uint32_t leaf;
  std::uint32_t subleaves;  // stored and asked: 0 to subleaves - 1
};

// A processor reporting basic leaves up to 0x23 and extended ones up to
// 0x80000026, zeros elsewhere, under the lines of each case.
TEST(CpuidSubleafRules, AskAndStoreTheSubleavesEachLeafReports) {
  const RuleCase cases[] = {
      {"leaf 4 until cache type 0", {Line(4, 0, {0x121}), Line(4, 1, {0x122}), Line(4, 2, {0x143})}, 0x4, 4},
      {"leaf 4 no further than subleaf 20", {Line(4, {0x121})}, 0x4, 21},
      {"leaf 7 count from EAX", {Line(7, 0, {2})}, 0x7, 3},
      {"leaf 7 count no higher than 20", {Line(7, 0, {0x50})}, 0x7, 21},
      {"leaf 0xB until EBX[15:0] is 0",
       {Line(0xB, 0, {1, 2}), Line(0xB, 1, {4, 0x10008}), Line(0xB, 2, {0, 0xFFFF0000})},
       0xB,
       3},
      {"leaf 0xD up to the highest state bit, EDX of subleaf 0", {Line(0xD, 0, {0x3, 0, 0, 0x40000000})}, 0xD, 63},
      {"leaf 0xD up to the highest state bit, ECX of subleaf 1",
       {Line(0xD, 0, {0x7}), Line(0xD, 1, {0, 0, 0x800, 0})},
       0xD,
       12},
      {"leaf 0xD with x87 state alone", {Line(0xD, 0, {0x1})}, 0xD, 2},
      {"leaf 0x12 three subleaves, then while EAX[3:0] is set", {Line(0x12, 3, {0x1}), Line(0x12, 4, {0x10})}, 0x12, 5},
      {"leaf 0x17 count from EAX without bit 31", {Line(0x17, 0, {0x80000003})}, 0x17, 4},
      {"leaf 0x1B while EAX[11:0] is set", {Line(0x1B, 0, {0x1}), Line(0x1B, 1, {0x1000})}, 0x1B, 2},
      {"leaf 0x1E subleaf 0 alone", {Line(0x1E, {1, 1, 1, 1})}, 0x1E, 1},
      {"leaf 0x1F until EBX[15:0] is 0",
       {Line(0x1F, 0, {1, 2}), Line(0x1F, 1, {3, 6}), Line(0x1F, 2, {5, 0x12})},
       0x1F,
       4},
      {"leaf 0x80000020 four subleaves", {}, 0x80000020, 4},
      {"leaf 0x80000026 until EBX[15:0] is 0",
       {Line(0x80000026, 0, {0, 1}), Line(0x80000026, 1, {0, 2})},
       0x80000026,
       3},
  };
  for (const RuleCase &each : cases) {
    SCOPED_TRACE(each.rule);
    Script script = each.lines;
    // Leaf 0 and leaf 0x80000000 set the basic and extended maxima to 0x23 and 0x80000026, so each
    // case's leaf lies inside its range.
    script.push_back(Line(0x0, {0x23}));
    script.push_back(Line(0x80000000, {0x80000026}));
    ScriptedCpus cpus({script});
    const auto walks = Populate(1);
    ASSERT_TRUE(walks);
    // The subleaf that ends a run is stored too. In the leaf 4 case, subleaves 0 to 2 report a
    // cache type and 3 reports none, giving 4. In the first leaf 0xD case, EDX bit 30 stands for
    // state bit 62, giving subleaves 0 to 62, 63 in all. In the leaf 7 case, EAX 2 gives 0 to 2.
    const std::vector<Key> expected = Subleaves({{each.leaf, each.subleaves}});
    EXPECT_EQ(SubleavesOf(KeysOf(walks->front()), each.leaf), expected);
    // The asked list matches too, so no subleaf past the one ending a run is queried.
    EXPECT_EQ(SubleavesOf(cpus.Asked(), each.leaf), expected);
  }
}

struct RangeCase {
  const char *what;
  Script lines;
  // Subleaf-0 keys, compared against LeavesOf.
  std::vector<Key> storedLeaves;
  std::vector<Key> askedLeaves;
};

TEST(CpuidRanges, AreWalkedAsFarAsReportedAndNoFurther) {
  // The basic range stops at 0x30 although leaf 0 reports 0x100. An extended maximum of 0x7FFFFFFF
  // lies below 0x80000000, so that leaf is asked but nothing of it stored. ECX bit 31 of leaf 1
  // decides whether the 0x40000000 range is walked.
  const RangeCase cases[] = {
      {"basic range no further than 0x30",
       {Line(0x0, {0x100})},
       LeafRun(0x0, 0x30),
       Joined({LeafRun(0x0, 0x30), {{0x80000000, 0}}})},
      {"extended range no further than 0x80000030",
       {Line(0x0, {0x1}), Line(0x80000000, {0x800000FF})},
       Joined({LeafRun(0x0, 0x1), LeafRun(0x80000000, 0x80000030)}),
       Joined({LeafRun(0x0, 0x1), LeafRun(0x80000000, 0x80000030)})},
      {"extended range reporting a maximum below its base",
       {Line(0x0, {0x1}), Line(0x80000000, {0x7FFFFFFF})},
       LeafRun(0x0, 0x1),
       Joined({LeafRun(0x0, 0x1), {{0x80000000, 0}}})},
      {"hypervisor range with the hypervisor bit",
       {Line(0x0, {0x1}), Line(0x1, {0, 0, 0x80000000, 0}), Line(0x40000000, {0x40000003})},
       Joined({LeafRun(0x0, 0x1), LeafRun(0x40000000, 0x40000003)}),
       Joined({LeafRun(0x0, 0x1), LeafRun(0x40000000, 0x40000003), {{0x80000000, 0}}})},
      {"no hypervisor range without the hypervisor bit",
       {Line(0x0, {0x1}), Line(0x1, {0, 0, 0x1, 0}), Line(0x40000000, {0x40000003})},
       LeafRun(0x0, 0x1),
       Joined({LeafRun(0x0, 0x1), {{0x80000000, 0}}})},
  };
  for (const RangeCase &each : cases) {
    SCOPED_TRACE(each.what);
    ScriptedCpus cpus({each.lines});
    const auto walks = Populate(1);
    ASSERT_TRUE(walks);
    EXPECT_EQ(LeavesOf(KeysOf(walks->front())), each.storedLeaves);
    // In every case 0x80000000 is asked to learn the extended maximum, even where nothing of that
    // range is stored.
    EXPECT_EQ(LeavesOf(cpus.Asked()), each.askedLeaves);
  }
}

constexpr std::uint32_t kHtt = 1u << 28;    // leaf 1 EDX
constexpr std::uint32_t kMwait = 1u << 3;   // leaf 1 ECX
constexpr std::uint32_t kXsave = 1u << 26;  // leaf 1 ECX

struct CleanupCase {
  std::uint32_t maxBasicLeaf;
  std::uint32_t ecx, edx;  // leaf 1 as reported
  std::vector<std::string> log;
  std::uint32_t ecxAfter, edxAfter;
};

TEST(CpuidCleanup, ClearsFeaturesTheMaximumBasicLeafCannotBackAndLogsEach) {
  // Each feature needs a leaf: HTT survives a maximum of 4 but not 3, MWAIT needs 5 and XSAVE 0xD.
  // The unrelated bit 1 in both registers survives even a maximum of 1.
  const CleanupCase cases[] = {
      {3, 0, kHtt, {"Inconsistent CPUID: Removing HTT for cpu 0"}, 0, 0},
      {4, 0, kHtt, {}, 0, kHtt},
      {4, kMwait, 0, {"Inconsistent CPUID: Removing MWAIT for cpu 0"}, 0, 0},
      {5, kMwait, 0, {}, kMwait, 0},
      {0xC, kXsave, 0, {"Inconsistent CPUID: Removing XSAVE for cpu 0"}, 0, 0},
      {0xD, kXsave, 0, {}, kXsave, 0},
      {1,
       kMwait | kXsave | 1,
       kHtt | 1,
       {"Inconsistent CPUID: Removing HTT for cpu 0", "Inconsistent CPUID: Removing MWAIT for cpu 0",
        "Inconsistent CPUID: Removing XSAVE for cpu 0"},
       1,
       1},
  };
  for (const CleanupCase &each : cases) {
    SCOPED_TRACE(each.maxBasicLeaf);
    // Leaf 0 reports the maximum basic leaf and leaf 1 the features under test.
    ScriptedCpus cpus({{Line(0x0, {each.maxBasicLeaf}), Line(0x1, {0, 0, each.ecx, each.edx})}});
    LogCapture log;
    CpuidInfo *info = CpuidInfo_Populate(1, ScriptedQuery);
    ASSERT_NE(info, nullptr);
    // Leaf 1, subleaf 0 of the single record.
    const CpuidInfoNode *leaf1 = CpuidInfoNodePtr(info, 1, 0);
    ASSERT_NE(leaf1, nullptr);
    EXPECT_EQ(leaf1->ecx, each.ecxAfter);
    EXPECT_EQ(leaf1->edx, each.edxAfter);
    EXPECT_EQ(log.lines, each.log);
    CpuidInfo_Free(info);
  }
}

TEST(CpuidCleanup, NamesTheCpuByItsIndex) {
  // CPU 0 reports up to 0xD and keeps HTT; CPU 1 reports only up to 2, so it alone loses HTT and
  // is named by index 1.
  ScriptedCpus cpus({{Line(0x0, {0xD}), Line(0x1, {0, 0, 0, kHtt})}, {Line(0x0, {0x2}), Line(0x1, {0, 0, 0, kHtt})}});
  LogCapture log;
  ASSERT_TRUE(Populate(2));
  EXPECT_EQ(log.lines, std::vector<std::string>{"Inconsistent CPUID: Removing HTT for cpu 1"});
}

// Each CPU's record as its own single-CPU population makes it.
Walks AloneEach(const std::vector<Script> &scripts) {
  Walks walks;
  for (const Script &script : scripts) {
    ScriptedCpus one({script});
    // value() throws when the population fails, which fails the test.
    walks.push_back(Populate(1).value().front());
  }
  return walks;
}

TEST(CpuidSeveralCpus, EachRecordHoldsItsOwnCpusAnswersWhateverTheirOrder) {
  const std::vector<Script> scripts = {ReadDump("Intel-Skylake-2xXeon6140", "pu0"),
                                       ReadDump("Intel-Skylake-2xXeon6140", "pu1")};
  const Walks alone = AloneEach(scripts);
  ASSERT_NE(alone[0], alone[1]);  // the APIC ids differ
  // After the first answers have named the CPUs, answers in another order
  // still reach their own CPU's record.
  const std::function<bool(CpuidInfoQuery &)> tampers[] = {
      nullptr,
      [](CpuidInfoQuery &query) {
        // Every query but the first, leaf 0 subleaf 0, gets its two answers swapped, so records
        // must be filled by the answers' cpuKey, not by their position.
        if (query.leaf != 0 || query.subleaf != 0) std::swap(query.answers[0], query.answers[1]);
        return true;
      },
  };
  for (const auto &tamper : tampers) {
    // The CPUs answer under the keys 7 and 3.
    ScriptedCpus cpus(scripts, {7, 3});
    cpus.tamper = tamper;
    // With and without the swap, each record equals what its CPU alone gives.
    EXPECT_EQ(Populate(2), alone);
  }
}

TEST(CpuidSeveralCpus, EachCpuStopsAtItsOwnLimits) {
  const std::vector<Script> scripts = {
      {Line(0x0, {0x10}), Line(0x7, 0, {2})},
      // A longer list of leaf 4 subleaves just before leaf 7, and a lower
      // maximum leaf.
      {Line(0x0, {0x7}), Line(0x4, 0, {0x121}), Line(0x4, 1, {0x122}), Line(0x4, 2, {0x143})},
  };
  ScriptedCpus cpus(scripts);
  const auto walks = Populate(2);
  ASSERT_TRUE(walks);
  EXPECT_EQ(*walks, AloneEach(scripts));
  // CPU 1's script has no leaf 7 line, so it keeps subleaf 0 alone there, while CPU 0's EAX of 2
  // gives it three.
  EXPECT_EQ(SubleavesOf(KeysOf(walks->at(1)), 0x7), Subleaves({{0x7, 1}}));
}

TEST(CpuidSeveralCpus, AMisbehavingQueryFunctionFailsThePopulation) {
  struct Case {
    const char *what;
    std::vector<std::uint64_t> keys;
    std::function<bool(CpuidInfoQuery &)> tamper;
  };
  // Late failures, after extra nodes have been stored: they must be freed too.
  const Case cases[] = {
      {"fails", {}, [](CpuidInfoQuery &query) { return query.leaf != 0x80000001; }},
      {"changes numCpus",
       {},
       [](CpuidInfoQuery &query) {
         if (query.leaf == 0x80000001) query.numCpus = 1;
         return true;
       }},
      {"answers with an unknown key",
       {},
       [](CpuidInfoQuery &query) {
         if (query.leaf == 0x80000001) query.answers[1].cpuKey = 999;
         return true;
       }},
      {"names two CPUs with one key", {5, 5}, nullptr},
  };
  // The first three cases tamper with the query for leaf 0x80000001, late in the walk; the last
  // gives both CPUs the key 5.
  for (const Case &each : cases) {
    SCOPED_TRACE(each.what);
    ScriptedCpus cpus({ReadDump("Intel-Skylake-2xXeon6140", "pu0"), ReadDump("Intel-Skylake-2xXeon6140", "pu1")},
                      each.keys);
    cpus.tamper = each.tamper;
    // Each case ends the population with null.
    EXPECT_EQ(Populate(2), std::nullopt);
  }
}

TEST(CpuidSeveralCpus, NoCpusAsksNothing) {
  ScriptedCpus cpus({});
  // Zero CPUs still gives a non-null result and asks nothing.
  CpuidInfo *infos = CpuidInfo_Populate(0, ScriptedQuery);
  EXPECT_NE(infos, nullptr);
  EXPECT_TRUE(cpus.Asked().empty());
  CpuidInfo_FreeArray(infos, 0);
}

TEST(CpuidPopulateOneCpu, FillsAnExistingRecordOrFails) {
  const Script script = ReadDump("AMD-17h-Zen-2xEpyc-7451", "pu0");
  ScriptedCpus cpus({script});
  // A null record is refused.
  EXPECT_FALSE(CpuidInfo_PopulateOneCPU(nullptr, ScriptedQuery));

  CpuidInfo *info = CpuidInfo_New();
  ASSERT_TRUE(CpuidInfo_PopulateOneCPU(info, ScriptedQuery));
  // Filling an existing record matches a one-CPU Populate of the same dump.
  EXPECT_EQ(Walk(info), AloneEach({script}).front());
  EXPECT_EQ(info->vendor, CPUID_VENDOR_AMD);
  // The vendor comes from the leaf 0 answer of the dump.
  EXPECT_STREQ(info->vendorString, "AuthenticAMD");

  cpus.tamper = [](CpuidInfoQuery &) { return false; };
  // A query that fails makes it return false, even on a record filled before.
  EXPECT_FALSE(CpuidInfo_PopulateOneCPU(info, ScriptedQuery));
  CpuidInfo_Free(info);
}

TEST(CpuidSimpleQuery, AnswersForOneCpuWithTheInstruction) {
  // The answers follow the query in one allocation, so room for two is made past the struct;
  // calloc zeroes it.
  auto query = std::unique_ptr<CpuidInfoQuery, decltype(&std::free)>(
      static_cast<CpuidInfoQuery *>(std::calloc(1, sizeof(CpuidInfoQuery) + 2 * sizeof(CpuidInfoAnswer))), &std::free);
  for (const std::uint32_t numCpus : {0u, 2u}) {
    query->numCpus = numCpus;
    // Only one CPU is served: zero and two are refused.
    EXPECT_FALSE(CpuidInfo_SimpleCPUIDQueryFunction(query.get())) << numCpus;
  }
  *query = CpuidInfoQuery{0, 0, 1};
  // Set beforehand to show the function writes the key: it reads 0 afterwards.
  query->answers[0].cpuKey = 42;
  ASSERT_TRUE(CpuidInfo_SimpleCPUIDQueryFunction(query.get()));
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 0 is run directly with the instruction, to compare with the function's answer.
  __cpuid_count(0, 0, eax, ebx, ecx, edx);
  const CpuidInfoAnswer &answer = query->answers[0];
  const std::uint64_t key = answer.cpuKey;  // a packed member: no reference may bind to it
  EXPECT_EQ(key, 0u);
  EXPECT_EQ((Registers{answer.eax, answer.ebx, answer.ecx, answer.edx}), (Registers{eax, ebx, ecx, edx}));
}

}  // namespace
