// The smart-card commands as a user runs them: what they print is what other
// tools read.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/SoftHsm.h"
#include "support/TestTools.h"

namespace {

using TestSupport::RunProgram;

// Runs only when the SoftHSM test tools are installed; otherwise it returns early and passes
// without checking anything.
TEST(SmartCardCli, PrintedCertificatesAreReadByOpenssl) {
  if (!TestSupport::ToolsInstalled(TestSupport::TestTools::SoftHsm)) return;
  TestSupport::SoftHsm hsm;
  // Every printed record's Id must equal the slot number that AddToken returns here.
  const std::int64_t slot = hsm.AddToken("Card");
  hsm.AddCertificate("Card", "alice", {"alice@example.com"}, "01");
  // bob gets an empty list where alice gets an address, so a certificate of either kind must still
  // print.
  hsm.AddCertificate("Card", "bob", {}, "02");
  const auto result =
      RunProgram({"--formatter", "json", "hardware", "smartcard", "certificate", "list"}, hsm.Environment());
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> names;
  for (const auto &record : nlohmann::json::parse(result.out)) {
    EXPECT_EQ(record.at("Id"), slot);
    names.push_back(TestSupport::CommonNameOf(record.at("Certificate")));
  }
  // The names must come out as alice then bob, the order the certificates were added.
  EXPECT_EQ(names, (std::vector<std::string>{"alice", "bob"}));
}

}  // namespace
