/*
 * Tests the hugepages list and set commands, and the Transparent Huge Pages field of memory get,
 * each on a private copy of the two-node fixture host. Every test builds its own TempTree copy,
 * and ScopedHost points every command at it, so writes never reach the shared fixture. Rows runs
 * the list and flattens each row into its field text. Set runs a set and returns only its error
 * messages, so an empty vector means success. The checks cover the node's nr_hugepages file and
 * the kept record under etc/rivivodoz/hugepages, the rollback when the record cannot be written,
 * refusals that leave every file as it was, and the pdpe1gb rule for 1 GiB pages.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/MetaObj.h"
#include "support/Plugin.h"
#include "support/Records.h"
#include "support/TempTree.h"

namespace {

using Kestrix::MetaObj::MetaList;
using Kestrix::MetaObj::MetaStruct;
using TestSupport::Execute;
using TestSupport::Parameters;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

// Relative to the temporary host root, as TempTree's Read and Write take them.
const char kNode1Pages[] = "sys/devices/system/node/node1/hugepages/hugepages-2048kB/nr_hugepages";
const char kNode1Record[] = "etc/rivivodoz/hugepages/hugepages-2048kB-node1";

class HugePagesCommandTest : public ::testing::Test {
 protected:
  // Runs the list, expects no errors, and returns one text per row. The root is assumed to be a
  // MetaList.
  std::vector<std::string> Rows() const {
    const auto output = Execute("hardware memory hugepages list");
    EXPECT_TRUE(output->GetErrorMessages().empty());
    return TestSupport::RowTexts(*std::dynamic_pointer_cast<MetaList>(output->GetRootObject()));
  }

  // Returns only the error messages, so an empty vector means the set succeeded.
  std::vector<std::string> Set(const Parameters &parameters) const {
    const auto output = Execute("hardware memory hugepages set", parameters);
    return output->GetErrorMessages();
  }

  // host_ is declared first, so it exists before setting_ takes its path.
  TempTree host_ = TempTree::FromFixtureHost("memory-hugepages-2n");
  ScopedHost setting_{host_.Path()};
};

// What is set shows in the list beside what is kept, and a count already in
// force is kept too, though nothing is written.
TEST_F(HugePagesCommandTest, SetWritesTheNodeCountAndKeepsIt) {
  EXPECT_EQ(Rows(), (std::vector<std::string>{
                        "2048|0|512|484|0|12|true||",
                        "2048|1|256|256|0|12|true||",
                        "1048576|0|0|0|0|1|false||",
                        "1048576|1|4|3|0|1|false||",
                    }));
  EXPECT_EQ(Set({{"size", "2M"}, {"count", "16"}, {"node", "1"}}), std::vector<std::string>{});
  EXPECT_EQ(host_.Read(kNode1Pages), "16");
  EXPECT_EQ(host_.Read(kNode1Record), "16\n");
  // In the node-1 row of 2 MiB pages, the third field drops from 256 to the 16 that was set, and
  // the last-but-one field now shows 16 as the kept count.
  EXPECT_EQ(Rows()[1], "2048|1|16|256|0|12|true|16|");

  // 512 in force: the kernel counts its 4 surplus pages in.
  host_.Write(kNode1Pages, "516\n");
  host_.Write("sys/devices/system/node/node1/hugepages/hugepages-2048kB/surplus_hugepages", "4\n");
  std::filesystem::remove(host_.Path() / kNode1Record);
  EXPECT_EQ(Set({{"size", "2048kB"}, {"count", "512"}, {"node", "1"}}), std::vector<std::string>{});
  EXPECT_EQ(host_.Read(kNode1Pages), "516\n");
  EXPECT_EQ(host_.Read(kNode1Record), "512\n");
}

// A record that cannot be kept takes the count back: the host is changed
// whole or not at all.
TEST_F(HugePagesCommandTest, SetTakesTheCountBackWhenTheRecordCannotBeKept) {
  // A directory where the record file goes makes keeping fail after the count was written. The
  // count must then be back at the fixture's 256.
  std::filesystem::create_directories(host_.Path() / kNode1Record);
  EXPECT_EQ(Set({{"size", "2M"}, {"count", "16"}, {"node", "1"}}),
            std::vector<std::string>{
                "Unable to set huge pages: Cannot read /etc/rivivodoz/hugepages/hugepages-2048kB-node1: not a regular "
                "file"});
  EXPECT_EQ(host_.Read(kNode1Pages), "256");
}

// Every refusal names what is valid and leaves the host as it was.
TEST_F(HugePagesCommandTest, SetRefusesWhatTheHostCannotDo) {
  struct Case {
    Parameters parameters;
    std::string message;
  };
  const Case cases[] = {
      {{{"size", "4M"}, {"count", "1"}},
       "Unable to set huge pages: this host has no huge pages of 4 MiB; its sizes are 2 MiB, 1 GiB"},
      {{{"size", "2"}, {"count", "1"}},
       "Unable to set huge pages: '2' is not a page size; give a number with k, M or G, as 2M or 1G"},
      {{{"size", "2M"}, {"count", "1"}, {"node", "2"}},
       "Unable to set huge pages: this host has no NUMA node 2; its nodes are 0, 1"},
  };
  // Compared against the tree after every refusal. The lock file is dropped first because even a
  // refused set creates it.
  const auto before = host_.Contents();
  for (const Case &each : cases) EXPECT_EQ(Set(each.parameters), std::vector<std::string>{each.message});
  auto after = host_.Contents();
  after.erase("run/rivivodoz/hugepages.lock");
  EXPECT_EQ(after, before);

  // With no node directories, any node given is refused with advice to leave the node out.
  std::filesystem::remove_all(host_.Path() / "sys/devices/system/node");
  EXPECT_EQ(Set({{"size", "2M"}, {"count", "1"}, {"node", "0"}}),
            std::vector<std::string>{"Unable to set huge pages: this host shows no NUMA nodes; leave out the node"});
}

TEST_F(HugePagesCommandTest, OneGibibytePagesNeedPdpe1gb) {
  std::string cpuinfo = host_.Read("proc/cpuinfo");
  // Removes the leading space and the seven letters of the flag, eight characters in all. find
  // returns npos if the fixture's cpuinfo lacks the flag, and erase then throws.
  cpuinfo.erase(cpuinfo.find(" pdpe1gb"), 8);
  host_.Write("proc/cpuinfo", cpuinfo);
  EXPECT_EQ(Set({{"size", "1G"}, {"count", "2"}, {"node", "0"}}),
            std::vector<std::string>{"Unable to set huge pages: 1 GiB pages need a CPU with the pdpe1gb flag, which "
                                     "/proc/cpuinfo does not list; use 2 MiB pages"});
  // The same missing flag does not stop 2 MiB pages.
  EXPECT_EQ(Set({{"size", "2M"}, {"count", "2"}, {"node", "0"}}), std::vector<std::string>{});
}

TEST_F(HugePagesCommandTest, MemoryGetShowsTheTransparentHugePageMode) {
  const auto record = std::dynamic_pointer_cast<MetaStruct>(Execute("hardware memory get")->GetRootObject());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(TestSupport::TextField(*record, "Transparent Huge Pages"), "madvise");
  // With the transparent_hugepage directory gone, the field is empty text and the command does not
  // fail.
  std::filesystem::remove_all(host_.Path() / "sys/kernel/mm/transparent_hugepage");
  const auto without = std::dynamic_pointer_cast<MetaStruct>(Execute("hardware memory get")->GetRootObject());
  EXPECT_EQ(TestSupport::TextField(*without, "Transparent Huge Pages"), "");
}

}  // namespace
