// The smart-card commands as a user runs them: what they print is what other
// tools read.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/SoftHsm.h"

namespace {

using TestSupport::RunProgram;

TEST(SmartCardCli, PrintedCertificatesAreReadByOpenssl) {
  TestSupport::SoftHsm hsm;
  const std::int64_t slot = hsm.AddToken("Card");
  hsm.AddCertificate("Card", "alice", {"alice@example.com"}, "01");
  hsm.AddCertificate("Card", "bob", {}, "02");
  const auto result =
      RunProgram({"--formatter", "json", "hardware", "smartcard", "certificate", "list"}, hsm.Environment());
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> names;
  for (const auto &record : nlohmann::json::parse(result.out)) {
    EXPECT_EQ(record.at("Id"), slot);
    names.push_back(TestSupport::CommonNameOf(record.at("Certificate")));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"alice", "bob"}));
}

struct Case {
  std::vector<std::string> args;
  std::string module;  // RIVIVODOZ_PKCS11_MODULE
  std::string out;
  std::string err;
  int status;
};

class SmartCardCliTest : public ::testing::TestWithParam<Case> {};

TEST_P(SmartCardCliTest, Runs) {
  const Case &each = GetParam();
  const auto result = RunProgram(each.args, {"RIVIVODOZ_PKCS11_MODULE=" + each.module, "COLUMNS=80"});
  EXPECT_EQ(result.out, each.out);
  EXPECT_EQ(result.err, each.err);
  EXPECT_EQ(result.status, each.status);
}

// The scripted module: slot 1 an empty reader, slot 2 a card pulled out while
// it is read, slot 3 a card without certificates.
INSTANTIATE_TEST_SUITE_P(
    SmartCard, SmartCardCliTest,
    ::testing::Values(
        Case{{"hardware", "smartcard", "slot", "list"},
             RIVIVODOZ_FAKE_PKCS11_MODULE,
             "Slot  Description  Manufacturer     Hardware Version  Firmware Version  Token Present  Removable Device  "
             "Hardware Slot\n"
             "----  -----------  ---------------  ----------------  ----------------  -------------  ----------------  "
             "-------------\n"
             "1     Reader 1     Rivivodoz tests  1.0               2.5               false          true              "
             "true\n"
             "2     Reader 2     Rivivodoz tests  1.0               2.5               true           true              "
             "true\n"
             "3     Reader 3     Rivivodoz tests  1.0               2.5               true           true              "
             "true\n",
             "",
             0},
        Case{{"hardware", "smartcard", "token", "list"},
             RIVIVODOZ_FAKE_PKCS11_MODULE,
             "Slot 3\n"
             "   Label: libfakepkcs11.so\n"
             "   Manufacturer: Rivivodoz tests\n"
             "   Model: Fake\n"
             "   Serial Number: 0042\n"
             "   Hardware Version: 3.1\n"
             "   Firmware Version: 4.0\n"
             "   Random Number Generator: false\n"
             "   Write Protected: true\n"
             "   Login Required: false\n"
             "   User PIN Initialized: false\n"
             "   Active Directory UPNs:\n",
             "",
             0},
        Case{{"hardware", "smartcard", "certificate", "list", "-s", "2"}, RIVIVODOZ_FAKE_PKCS11_MODULE, "", "", 0},
        Case{{"hardware", "smartcard", "info", "get"},
             "/nonexistent/libnothing.so",
             "",
             "Unable to get smart card status: Cannot load PKCS#11 module /nonexistent/libnothing.so: "
             "/nonexistent/libnothing.so: cannot open shared object file: No such file or directory\n",
             1}));

}  // namespace
