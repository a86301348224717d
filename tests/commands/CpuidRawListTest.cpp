// `hardware cpu cpuid raw list` on this machine: its rows are what the
// library gathers on the requested CPU.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/MetaObj.h"
#include "support/CpuidOnCpu.h"
#include "support/Plugin.h"
#include "support/Records.h"

namespace {

using Kestrix::MetaObj::MetaInt;
using Kestrix::MetaObj::MetaList;
using Kestrix::MetaObj::MetaStruct;
using TestSupport::Execute;
using TestSupport::FieldNames;

using Row = std::array<std::int64_t, 6>;  // Leaf, Subleaf, EAX, EBX, ECX, EDX

// The order of these names is also the column order of Row.
const std::vector<std::string> kFields = {"Leaf", "Subleaf", "EAX", "EBX", "ECX", "EDX"};

// dynamic_cast to a reference throws std::bad_cast if an item is not a MetaStruct. Each row's
// names must also match kFields in order.
std::vector<Row> RowsOf(const MetaList &list) {
  std::vector<Row> rows;
  for (const auto &item : list.GetItems()) {
    const auto &record = dynamic_cast<const MetaStruct &>(*item);
    EXPECT_EQ(FieldNames(record), kFields);
    Row row{};
    for (std::size_t i = 0; i < row.size(); ++i) {
      row[i] = std::dynamic_pointer_cast<MetaInt>(record.GetField(kFields[i]))->GetValue();
    }
    rows.push_back(row);
  }
  return rows;
}

// This puts the support library's nodes into the same Row shape, so the two sources can be
// compared with ==.
std::vector<Row> RowsOf(const std::vector<CpuidInfoNode> &nodes) {
  std::vector<Row> rows;
  for (const CpuidInfoNode &node : nodes)
    rows.push_back({node.leaf, node.subleaf, node.eax, node.ebx, node.ecx, node.edx});
  return rows;
}

bool SameCpus(const cpu_set_t &a, const cpu_set_t &b) { return CPU_EQUAL(&a, &b); }

TEST(CpuidRawList, ListsEveryLeafOfTheRequestedCpuInOrderAndRestoresTheAffinity) {
  // hardware_concurrency may return 0, and then even CPU 0 is skipped.
  const int cpus = static_cast<int>(std::thread::hardware_concurrency());
  for (const int cpu : {0, 1}) {
    // GTEST_SKIP ends the whole test, so CPU 0 has already been checked by the time CPU 1 is
    // skipped.
    if (cpu >= cpus) GTEST_SKIP() << "this machine has " << cpus << " CPU(s)";
    SCOPED_TRACE(cpu);
    // Start from an affinity that the command does not choose: the other CPU,
    // or all of them on a machine with one.
    const int other = cpus > 1 ? 1 - cpu : cpu;
    // The thread is pinned to a CPU other than the requested one, so a command that forgot to
    // restore its own choice would show up below.
    const TestSupport::ScopedAffinity start(TestSupport::OnlyCpu(other));
    const cpu_set_t before = TestSupport::ThreadAffinity();

    const auto output = Execute("hardware cpu cpuid raw list", {{"cpu", std::to_string(cpu)}});

    // The affinity must be back to the start set even though the command ran on another CPU.
    EXPECT_TRUE(SameCpus(TestSupport::ThreadAffinity(), before));
    EXPECT_TRUE(output->GetErrorMessages().empty());
    const auto list = std::dynamic_pointer_cast<MetaList>(output->GetRootObject());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(FieldNames(*list->GetTemplate()), kFields);
    const std::vector<Row> rows = RowsOf(*list);
    ASSERT_FALSE(rows.empty());
    // The list starts at leaf 0, subleaf 0.
    EXPECT_EQ(rows.front()[0], 0);
    EXPECT_EQ(rows.front()[1], 0);
    // The (leaf, subleaf) pairs strictly increase, so there are no duplicates and no rows out of
    // order.
    for (std::size_t i = 1; i < rows.size(); ++i) {
      EXPECT_LT((std::pair{rows[i - 1][0], rows[i - 1][1]}), (std::pair{rows[i][0], rows[i][1]}));
    }
    // Every row must equal what the support library gathers on the same CPU.
    EXPECT_EQ(rows, RowsOf(TestSupport::CpuidNodesOn(cpu)));
  }
}

TEST(CpuidRawList, ACpuThatCannotBeChosenGivesOneMessageAndNoResult) {
  const int cpus = static_cast<int>(std::thread::hardware_concurrency());
  // -1 is negative, 5000 is past any cpu set, and 1023 is inside the set but absent on smaller
  // machines.
  for (const std::int64_t cpu : {std::int64_t{-1}, std::int64_t{5000}, std::int64_t{1023}}) {
    if (cpu == 1023 && cpus > 1023) continue;  // 1023: below the set's size, but absent here
    // A refused CPU must leave the caller's affinity as it was.
    const cpu_set_t before = TestSupport::ThreadAffinity();
    const auto output = Execute("hardware cpu cpuid raw list", {{"cpu", std::to_string(cpu)}});
    EXPECT_EQ(output->GetRootObject(), nullptr);
    EXPECT_EQ(output->GetErrorMessages(), std::vector<std::string>{"Cannot find a CPU with ID " + std::to_string(cpu) +
                                                                   " (try: rivivodoz hardware cpu list)."});
    EXPECT_TRUE(SameCpus(TestSupport::ThreadAffinity(), before));
  }
}

}  // namespace
