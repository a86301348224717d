// hardware kept list on a copy of a host with one of each kept setting: the
// host library's test has every kind; here, the rows as the command gives
// them, and a change made by its own command leaving no drift.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrix/MetaObj.h"
#include "support/Plugin.h"
#include "support/Records.h"
#include "support/TempTree.h"

namespace {

using Kestrix::MetaObj::MetaList;
using TestSupport::Execute;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

const char kGibibytePagesRow[] =
    "huge pages|/etc/rivivodoz/hugepages/hugepages-1048576kB-node1|8 pages of 1 GiB on node 1|";

class KeptCommandTest : public ::testing::Test {
 protected:
  std::vector<std::string> Rows() const {
    const auto output = Execute("hardware kept list");
    EXPECT_TRUE(output->GetErrorMessages().empty());
    return TestSupport::RowTexts(*std::dynamic_pointer_cast<MetaList>(output->GetRootObject()));
  }

  TempTree host_ = TempTree::FromFixtureHost("kept-all");
  ScopedHost setting_{host_.Path()};
};

TEST_F(KeptCommandTest, ASettingChangedByItsCommandNoLongerDrifts) {
  std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 14U);
  EXPECT_EQ(rows[3], std::string(kGibibytePagesRow) + "4 pages of 1 GiB on node 1|true|rivivodoz-restore.service");
  const auto set = Execute("hardware memory hugepages set", {{"size", "1G"}, {"count", "8"}, {"node", "1"}});
  ASSERT_TRUE(set->GetErrorMessages().empty());
  rows = Rows();
  EXPECT_EQ(rows[3], std::string(kGibibytePagesRow) + "8 pages of 1 GiB on node 1|false|rivivodoz-restore.service");
}

}  // namespace
