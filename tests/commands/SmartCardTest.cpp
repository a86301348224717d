// The smart-card commands against SoftHSM tokens made at test time, against a
// scripted module for reader states a real token cannot be put into, and with
// p11-kit configurations made for the test.

#define P11_KIT_FUTURE_UNSTABLE_API
#include <gtest/gtest.h>
#include <p11-kit/p11-kit.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kestrix/MetaObj.h"
#include "support/Plugin.h"
#include "support/Records.h"
#include "support/SoftHsm.h"
#include "support/TempTree.h"
#include "support/TestTools.h"
#include "tarselbase/Log.h"

namespace {

using Kestrix::MetaObj::MetaStruct;
using TestSupport::BoolField;
using TestSupport::Execute;
using TestSupport::FieldNames;
using TestSupport::IntField;
using TestSupport::Parameters;
using TestSupport::Rows;
using TestSupport::ScopedEnv;
using TestSupport::SoftHsm;
using TestSupport::TempTree;
using TestSupport::TestTools;
using TestSupport::TextField;
using TestSupport::TextsField;
using TestSupport::ToolsInstalled;

// Environment variable that picks the PKCS#11 module for the smart-card commands. The tests set it
// to SoftHSM, the scripted module, a missing path, a bare module name, or an empty value that
// leaves the choice to p11-kit's configuration.
const char kModuleSetting[] = "RIVIVODOZ_PKCS11_MODULE";
// The four smart-card commands that ExpectEveryCommandFails runs. When the module cannot be loaded
// or started, each of them must fail with the same message.
const char *const kCommands[] = {"hardware smartcard info get", "hardware smartcard slot list",
                                 "hardware smartcard token list", "hardware smartcard certificate list"};

// Text of one field from each row, in row order, so a whole column can be compared at once.
std::vector<std::string> Column(const std::shared_ptr<Kestrix::CallSpec::Output> &output, const std::string &field) {
  std::vector<std::string> values;
  for (const auto &row : Rows(output->GetRootObject())) values.push_back(TextField(*row, field));
  return values;
}

// Integer field of each row, in row order. The slot tests use it to collect slot ids and token
// ids.
std::vector<std::int64_t> Ids(const std::shared_ptr<Kestrix::CallSpec::Output> &output, const std::string &field) {
  std::vector<std::int64_t> ids;
  for (const auto &row : Rows(output->GetRootObject())) ids.push_back(IntField(*row, field));
  return ids;
}

// Runs a list command and expects a list without errors.
std::shared_ptr<Kestrix::CallSpec::Output> List(const std::string &path, const Parameters &parameters = {}) {
  auto output = Execute(path, parameters);
  // gtest evaluates the streamed message only when the check fails, so at(0) runs only when there
  // is at least one error.
  EXPECT_TRUE(output->GetErrorMessages().empty()) << path << ": " << output->GetErrorMessages().at(0);
  // The output is returned even when these checks fail, so the calling test can go on and report
  // more.
  EXPECT_NE(std::dynamic_pointer_cast<Kestrix::MetaObj::MetaList>(output->GetRootObject()), nullptr) << path;
  return output;
}

std::shared_ptr<MetaStruct> InfoRecord() {
  const auto output = Execute("hardware smartcard info get");
  EXPECT_TRUE(output->GetErrorMessages().empty());
  // Null when the root is not a record, for example when the command failed; callers assert it is
  // not null before reading fields.
  return std::dynamic_pointer_cast<MetaStruct>(output->GetRootObject());
}

// Every command fails with exactly that message and shows nothing.
void ExpectEveryCommandFails(const std::string &message) {
  for (const char *path : kCommands) {
    const auto output = Execute(path);
    // A failing command shows no result at all, not an empty one.
    EXPECT_EQ(output->GetRootObject(), nullptr) << path;
    // Exactly one message, made of the shared prefix and the module's own error.
    EXPECT_EQ(output->GetErrorMessages(), std::vector<std::string>{"Unable to get smart card status: " + message})
        << path;
  }
}

// One SoftHSM token folder for the suite: "Alpha" with three certificates (one
// user principal name, two, none), stored out of the order of their ids, and
// "Empty" with none; SoftHSM adds a slot with an uninitialized token, which
// cannot be opened.
class SoftHsmTokens : public ::testing::Test {
 protected:
  // hsm_ is always made, even without SoftHSM, because each test's config_ initializer calls
  // ConfigFile on it. The certificates are added with ids 03, 01, 02, so a list that follows
  // insertion order would differ from one ordered by id.
  static void SetUpTestSuite() {
    hsm_ = std::make_unique<SoftHsm>();
    if (!ToolsInstalled(TestTools::SoftHsm)) return;
    alpha_ = hsm_->AddToken("Alpha");
    empty_ = hsm_->AddToken("Empty");
    hsm_->AddCertificate("Alpha", "three", {}, "03");
    hsm_->AddCertificate("Alpha", "one", {"one@example.com"}, "01");
    hsm_->AddCertificate("Alpha", "two", {"two@example.com", "second@example.com"}, "02");
  }
  // Runs once after the last test of the suite, so the tokens outlive every test in it.
  static void TearDownTestSuite() { hsm_.reset(); }
  void SetUp() override { ToolsInstalled(TestTools::SoftHsm); }

  static inline std::unique_ptr<SoftHsm> hsm_;
  // Slot id returned by AddToken for each token. Tests compare these with the Slot and Id fields.
  static inline std::int64_t alpha_;
  static inline std::int64_t empty_;

  // Member initializers run for each test, after SetUpTestSuite, so hsm_ already exists here.
  ScopedEnv config_{"SOFTHSM2_CONF", hsm_->ConfigFile()};
  ScopedEnv module_{kModuleSetting, RIVIVODOZ_SOFTHSM_MODULE};
};

TEST_F(SoftHsmTokens, InfoGetReportsTheLibrary) {
  const auto info = InfoRecord();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetName(), "SmartCardInfo");
  EXPECT_EQ(FieldNames(*info), (std::vector<std::string>{"Cryptoki Library Vendor", "Cryptoki Library Description",
                                                         "Cryptoki Library Version"}));
  EXPECT_EQ(TextField(*info, "Cryptoki Library Vendor"), "SoftHSM");
  EXPECT_EQ(TextField(*info, "Cryptoki Library Description"), "Implementation of PKCS11");
  EXPECT_TRUE(std::regex_match(TextField(*info, "Cryptoki Library Version"), std::regex("[0-9]+\\.[0-9]+")));
}

// Three rows: Alpha, Empty and the slot with the uninitialized token that SoftHSM adds.
TEST_F(SoftHsmTokens, SlotListShowsEveryReaderWithItsTextsUnpadded) {
  const auto output = List("hardware smartcard slot list");
  const auto rows = Rows(output->GetRootObject());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]->GetName(), "SmartCardSlot");
  EXPECT_EQ(FieldNames(*rows[0]),
            (std::vector<std::string>{"Slot", "Description", "Manufacturer", "Hardware Version", "Firmware Version",
                                      "Token Present", "Removable Device", "Hardware Slot"}));
  for (const auto &row : rows) {
    const std::int64_t slot = IntField(*row, "Slot");
    // PKCS#11 pads description texts with spaces; exact equality fails if padding is left in. For
    // example, slot 26 must read "SoftHSM slot ID 0x1a" and nothing more.
    EXPECT_EQ(TextField(*row, "Description"), "SoftHSM slot ID 0x" + (std::stringstream() << std::hex << slot).str());
    EXPECT_EQ(TextField(*row, "Manufacturer"), "SoftHSM project");
    EXPECT_TRUE(std::regex_match(TextField(*row, "Firmware Version"), std::regex("[0-9]+\\.[0-9]+")));
    EXPECT_TRUE(BoolField(*row, "Token Present"));
    EXPECT_FALSE(BoolField(*row, "Removable Device"));
    EXPECT_FALSE(BoolField(*row, "Hardware Slot"));
  }
  const std::vector<std::int64_t> slots = Ids(output, "Slot");
  // Counted through a set because the order of the slots is not checked.
  EXPECT_EQ(std::set(slots.begin(), slots.end()).count(alpha_), 1u);
  EXPECT_EQ(std::set(slots.begin(), slots.end()).count(empty_), 1u);
}

TEST_F(SoftHsmTokens, TokenListShowsTheTokensThatCanBeReadWithTheirUserPrincipalNames) {
  const auto rows = Rows(List("hardware smartcard token list")->GetRootObject());
  // Only two rows, because the uninitialized token cannot be opened and is left out rather than
  // reported as an error.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->GetName(), "SmartCardToken");
  EXPECT_EQ(FieldNames(*rows[0]),
            (std::vector<std::string>{"Id", "Label", "Manufacturer", "Model", "Serial Number", "Hardware Version",
                                      "Firmware Version", "Random Number Generator", "Write Protected",
                                      "Login Required", "User PIN Initialized", "Active Directory UPNs"}));
  for (const auto &row : rows) {
    const bool isAlpha = TextField(*row, "Label") == "Alpha";
    EXPECT_EQ(IntField(*row, "Id"), isAlpha ? alpha_ : empty_);
    EXPECT_EQ(TextField(*row, "Manufacturer"), "SoftHSM project");
    EXPECT_EQ(TextField(*row, "Model"), "SoftHSM v2");
    EXPECT_TRUE(std::regex_match(TextField(*row, "Serial Number"), std::regex("[0-9a-f]{16}")));
    EXPECT_TRUE(BoolField(*row, "Random Number Generator"));
    EXPECT_FALSE(BoolField(*row, "Write Protected"));
    EXPECT_TRUE(BoolField(*row, "Login Required"));
    EXPECT_TRUE(BoolField(*row, "User PIN Initialized"));
    const std::vector<std::string> upns = {"one@example.com", "two@example.com", "second@example.com"};
    // Alpha's names follow its certificates by id: "one" has one name and "two" has two; Empty has
    // none.
    EXPECT_EQ(TextsField(*row, "Active Directory UPNs"), isAlpha ? upns : std::vector<std::string>());
  }
}

TEST_F(SoftHsmTokens, CertificateListGivesEveryCertificateAsPemInTheOrderOfTheirIds) {
  const auto output = List("hardware smartcard certificate list");
  const auto rows = Rows(output->GetRootObject());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]->GetName(), "SmartCardCertificate");
  EXPECT_EQ(FieldNames(*rows[0]), (std::vector<std::string>{"Id", "Certificate"}));
  // Id here is the slot holding the certificate, so all three rows carry Alpha's slot.
  EXPECT_EQ(Ids(output, "Id"), std::vector<std::int64_t>(3, alpha_));
  std::vector<std::string> names;
  for (const std::string &pem : Column(output, "Certificate")) names.push_back(TestSupport::CommonNameOf(pem));
  // Stored as three, one, two, but listed by id 01, 02, 03.
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(SoftHsmTokens, TheSlotParameterVisitsOnlyThatSlot) {
  // The uninitialized slot is the one listed slot that is neither Alpha's nor Empty's.
  std::int64_t uninitialized = 0;
  for (std::int64_t slot : Ids(List("hardware smartcard slot list"), "Slot"))
    if (slot != alpha_ && slot != empty_) uninitialized = slot;
  struct Case {
    std::int64_t slot;
    std::vector<std::string> tokens;
    std::size_t certificates;
  };
  const Case cases[] = {
      {alpha_, {"Alpha"}, 3},
      {empty_, {"Empty"}, 0},
      {uninitialized, {}, 0},
      {424242, {}, 0},
  };
  for (const Case &each : cases) {
    const Parameters slot{{"slot", std::to_string(each.slot)}};
    EXPECT_EQ(Column(List("hardware smartcard token list", slot), "Label"), each.tokens) << each.slot;
    EXPECT_EQ(Rows(List("hardware smartcard certificate list", slot)->GetRootObject()).size(), each.certificates)
        << each.slot;
  }
}

TEST_F(SoftHsmTokens, AModuleThatCannotStartIsNamed) {
  // A missing SoftHSM configuration lets the module load but makes its initialization fail, and
  // the message names the module's path.
  ScopedEnv missingConfig("SOFTHSM2_CONF", "/nonexistent/softhsm2.conf");
  ExpectEveryCommandFails(std::string("Cannot initialize PKCS#11 module ") + RIVIVODOZ_SOFTHSM_MODULE +
                          ": Internal error");
}

TEST(SmartCardModule, AModuleThatCannotBeLoadedIsNamed) {
  ScopedEnv module(kModuleSetting, "/nonexistent/libnothing.so");
  // After the path, the message carries the dynamic loader's own text for the missing file.
  ExpectEveryCommandFails(
      "Cannot load PKCS#11 module /nonexistent/libnothing.so: /nonexistent/libnothing.so: cannot open shared object "
      "file: No such file or directory");
}

// Slot 1 is a reader without a card; slot 2's card is pulled out after the
// slot list was read; slot 3 holds a card without certificates.
TEST(SmartCardReaders, AnEmptyReaderAndACardPulledOutShowNoToken) {
  // The scripted module labels its token with its own file name; the P11KitConfiguration tests use
  // this to tell copies apart.
  ScopedEnv module(kModuleSetting, RIVIVODOZ_FAKE_PKCS11_MODULE);
  const auto info = InfoRecord();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(TextField(*info, "Cryptoki Library Vendor"), "Rivivodoz tests");
  EXPECT_EQ(TextField(*info, "Cryptoki Library Description"), "Scripted PKCS#11 module");
  EXPECT_EQ(TextField(*info, "Cryptoki Library Version"), "1.2");

  const auto slots = List("hardware smartcard slot list");
  EXPECT_EQ(Ids(slots, "Slot"), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(Column(slots, "Description"), (std::vector<std::string>{"Reader 1", "Reader 2", "Reader 3"}));
  std::vector<bool> present;
  for (const auto &row : Rows(slots->GetRootObject())) {
    present.push_back(BoolField(*row, "Token Present"));
    EXPECT_EQ(TextField(*row, "Manufacturer"), "Rivivodoz tests");
    EXPECT_EQ(TextField(*row, "Hardware Version"), "1.0");
    EXPECT_EQ(TextField(*row, "Firmware Version"), "2.5");
    EXPECT_TRUE(BoolField(*row, "Removable Device"));
    EXPECT_TRUE(BoolField(*row, "Hardware Slot"));
  }
  // Slot 2 still reports a card, because the card is pulled out only after the slot list was read.
  EXPECT_EQ(present, (std::vector<bool>{false, true, true}));

  const auto tokens = Rows(List("hardware smartcard token list")->GetRootObject());
  // Only slot 3's token is listed; the pulled-out card in slot 2 is skipped without an error.
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(IntField(*tokens[0], "Id"), 3);
  EXPECT_EQ(TextField(*tokens[0], "Label"), std::filesystem::path(RIVIVODOZ_FAKE_PKCS11_MODULE).filename());
  EXPECT_EQ(TextField(*tokens[0], "Model"), "Fake");
  EXPECT_EQ(TextField(*tokens[0], "Serial Number"), "0042");
  EXPECT_EQ(TextField(*tokens[0], "Hardware Version"), "3.1");
  EXPECT_EQ(TextField(*tokens[0], "Firmware Version"), "4.0");
  EXPECT_TRUE(BoolField(*tokens[0], "Write Protected"));
  EXPECT_FALSE(BoolField(*tokens[0], "Login Required"));
  EXPECT_TRUE(TextsField(*tokens[0], "Active Directory UPNs").empty());

  // Filtering on the empty reader or on the pulled-out card gives an empty list, not an error.
  for (const char *slot : {"1", "2"})
    EXPECT_TRUE(Rows(List("hardware smartcard token list", {{"slot", slot}})->GetRootObject()).empty()) << slot;
  // Empty, because slot 3's card holds no certificates.
  EXPECT_TRUE(Rows(List("hardware smartcard certificate list")->GetRootObject()).empty());
}

// The modules of a p11-kit configuration made for the test, in place of the
// machine's own. p11-kit keeps the paths it is given, not copies: they live
// as long as the process.
class P11KitConfiguration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TempTree>();
    // "none" is never created, so every configuration path that points at it is absent.
    none_ = (folder_->Path() / "none").string();
    modules_ = (folder_->Path() / "modules").string();
    // Only the third path, p11-kit's package module folder, points to modules_, so the machine's
    // configuration is never read. The strings are static because p11-kit keeps the pointers.
    p11_kit_override_system_files(none_.c_str(), none_.c_str(), modules_.c_str(), none_.c_str(), none_.c_str());
  }
  // Only the folder is removed; the path strings stay, since p11-kit still holds pointers to them.
  static void TearDownTestSuite() { folder_.reset(); }

  // Each test starts with an empty module folder, which the test without modules relies on.
  void SetUp() override {
    std::filesystem::remove_all(modules_);
    std::filesystem::create_directory(modules_);
  }

  // A copy of the scripted module, configured under that name.
  void AddScriptedModule(const std::string &name) {
    // The copy sits beside the module folder, not in it, so SetUp's cleanup does not delete it.
    // Copies are overwritten because later tests reuse the same names.
    const std::filesystem::path copy = folder_->Path() / (name + ".so");
    std::filesystem::copy_file(RIVIVODOZ_FAKE_PKCS11_MODULE, copy, std::filesystem::copy_options::overwrite_existing);
    AddModule(name, "module: " + copy.string() + "\n");
  }
  void AddModule(const std::string &name, const std::string &config) {
    // Writing the same name again replaces that module's configuration, as the critical-module
    // test does.
    folder_->Write("modules/" + name + ".module", config);
  }

  static inline std::unique_ptr<TempTree> folder_;
  static inline std::string none_;
  static inline std::string modules_;
  // The empty setting makes the commands take their modules from the p11-kit configuration set up
  // above.
  ScopedEnv module_{kModuleSetting, ""};
};

TEST_F(P11KitConfiguration, SlotIdsOfSeveralModulesStayApartAndLeadBackToTheirModule) {
  AddScriptedModule("fake-b");
  AddScriptedModule("fake-a");
  const std::vector<std::int64_t> slots = Ids(List("hardware smartcard slot list"), "Slot");
  // Two copies with three slots each give six ids. All six differ, so each id tells both the
  // module and its slot.
  EXPECT_EQ(slots.size(), 6u);
  EXPECT_EQ(std::set(slots.begin(), slots.end()).size(), 6u);
  // Ids are stable: a second run lists the same ids in the same order.
  EXPECT_EQ(Ids(List("hardware smartcard slot list"), "Slot"), slots);

  const auto tokens = List("hardware smartcard token list");
  // fake-a.so comes first although fake-b was configured first.
  EXPECT_EQ(Column(tokens, "Label"), (std::vector<std::string>{"fake-a.so", "fake-b.so"}));
  const std::int64_t second = Ids(tokens, "Id").at(1);
  // The second token's id, given as the slot parameter, reaches only the copy that owns it.
  EXPECT_EQ(Column(List("hardware smartcard token list", {{"slot", std::to_string(second)}}), "Label"),
            std::vector<std::string>{"fake-b.so"});

  const auto info = InfoRecord();
  ASSERT_NE(info, nullptr);
  // With several modules, each library text is joined with "; ".
  EXPECT_EQ(TextField(*info, "Cryptoki Library Vendor"), "Rivivodoz tests; Rivivodoz tests");
  EXPECT_EQ(TextField(*info, "Cryptoki Library Version"), "1.2; 1.2");
}

TEST_F(P11KitConfiguration, WithoutModulesThereAreNoReadersAndNoLibrary) {
  // With no module configured, listing gives empty lists without error, but info get fails.
  EXPECT_TRUE(Rows(List("hardware smartcard slot list")->GetRootObject()).empty());
  EXPECT_TRUE(Rows(List("hardware smartcard token list")->GetRootObject()).empty());
  const auto output = Execute("hardware smartcard info get");
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{"Unable to get smart card status: No PKCS#11 module is configured in p11-kit"});
}

// As p11-kit does: a configured module that cannot start is left out with a
// warning (a token store only root may read refuses others so), unless its
// configuration marks it critical.
TEST_F(P11KitConfiguration, AConfiguredModuleThatCannotStartIsLeftOutUnlessCritical) {
  // The test does nothing when SoftHSM is not installed.
  if (!ToolsInstalled(TestTools::SoftHsm)) return;
  AddScriptedModule("fake");
  AddModule("softhsm-test", std::string("module: ") + RIVIVODOZ_SOFTHSM_MODULE + "\n");
  ScopedEnv missingConfig("SOFTHSM2_CONF", "/nonexistent/softhsm2.conf");
  std::vector<std::string> logged;
  // SetLogSink returns the previous sink, which is put back once the warning has been captured.
  const Tarsel::LogSink previous = Tarsel::SetLogSink([&](const std::string &line) { logged.push_back(line); });
  // The SoftHSM module fails to start and is left out, leaving only the scripted copy's token.
  EXPECT_EQ(Column(List("hardware smartcard token list"), "Label"), std::vector<std::string>{"fake.so"});
  Tarsel::SetLogSink(previous);
  EXPECT_EQ(logged, std::vector<std::string>{"warning: Cannot initialize PKCS#11 module softhsm-test: Internal error; "
                                             "the module is left out, as it is not marked critical"});

  AddModule("softhsm-test", std::string("module: ") + RIVIVODOZ_SOFTHSM_MODULE + "\ncritical: yes\n");
  // Marked critical, the same failure stops every command.
  ExpectEveryCommandFails("Cannot initialize PKCS#11 module softhsm-test: Internal error");
}

// A setting without a folder names a module of p11-kit's configuration, else
// a file of p11-kit's module folder, its ".so" optional.
TEST_F(P11KitConfiguration, ASettingWithoutAFolderIsAModuleName) {
  AddScriptedModule("fake-a");
  AddScriptedModule("fake-b");
  {
    // Inside this block the setting is a module name from p11-kit's configuration, so only that
    // copy's token is listed.
    ScopedEnv module(kModuleSetting, "fake-b");
    EXPECT_EQ(Column(List("hardware smartcard token list"), "Label"), std::vector<std::string>{"fake-b.so"});
  }
  ScopedEnv module(kModuleSetting, "no-such-module");
  const auto output = Execute("hardware smartcard slot list");
  EXPECT_EQ(output->GetRootObject(), nullptr);
  ASSERT_EQ(output->GetErrorMessages().size(), 1u);
  const std::string &message = output->GetErrorMessages().front();
  // An unknown name is tried as a file of the module folder with ".so" appended, so the message
  // starts with an absolute path.
  EXPECT_EQ(message.rfind("Unable to get smart card status: Cannot load PKCS#11 module no-such-module: /", 0), 0u)
      << message;
  EXPECT_NE(message.find("/no-such-module.so: cannot open shared object file"), std::string::npos) << message;
}

// Once only: after such a failure p11-kit keeps its state within the process,
// and the program runs one command per process.
TEST_F(P11KitConfiguration, ACriticalModuleThatCannotBeLoadedStopsTheCommand) {
  AddScriptedModule("fake");
  // A critical module that cannot be loaded stops the load of all modules, including the working
  // copy.
  AddModule("broken", "module: /nonexistent/libnothing.so\ncritical: yes\n");
  const auto output = Execute("hardware smartcard slot list");
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{"Unable to get smart card status: Cannot load the PKCS#11 modules of the p11-kit "
                                     "configuration: aborting initialization because module 'broken' was marked as "
                                     "critical"});
}

}  // namespace
