/*
 * Checks the hardware trustedboot get command against made-up host trees. TrustedbootOn writes the
 * given files into a fresh temporary tree, points the host root at it only while the command runs,
 * and returns the command's output, and BoolField reads one boolean of the resulting record. The
 * table test expects exactly two booleans, Tpm Present first and Drtm Enabled second, with no
 * messages. A PCR file whose content cannot be read must instead give one message and no record at
 * all.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kestrix/MetaObj.h"
#include "support/Plugin.h"
#include "support/TempTree.h"

namespace {

using Kestrix::MetaObj::MetaBool;
using Kestrix::MetaObj::MetaStruct;
using TestSupport::Execute;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

const std::string kResetPcr(64, 'F');  // a SHA-256 PCR as it stands from reset
// Also 64 hex digits, like kResetPcr, but not all F, so in the cases below a PCR 17 holding it
// counts as measured.
const std::string kMeasuredPcr = "3A2E" + std::string(60, '0');

// Runs the command on a host made of these files (path, content).
std::shared_ptr<Kestrix::CallSpec::Output> TrustedbootOn(const std::map<std::string, std::string> &files) {
  const TempTree host;
  const ScopedHost root(host.Path());
  // Files are written after ScopedHost takes effect but before Execute runs. The tree and the host
  // setting end when this returns, so callers only read the returned output.
  for (const auto &[path, content] : files) host.Write(path, content);
  return Execute("hardware trustedboot get");
}

bool BoolField(const MetaStruct &record, const char *field) {
  return std::dynamic_pointer_cast<MetaBool>(record.GetField(field))->GetValue();
}

TEST(Trustedboot, ReportsTheTpmAndWhetherADynamicLaunchTookPlace) {
  struct Case {
    const char *name;
    std::map<std::string, std::string> files;
    bool tpmPresent;
    bool drtmEnabled;
  };
  // In these cases a TPM 1.2 reports Tpm Present false. Its PCR 17 is read from the pcrs listing,
  // found either directly under tpm0 or under tpm0/device: 1A 2B 3C counts as a launch, while FF
  // FF FF does not, even with a trailing space.
  const Case cases[] = {
      {"no TPM, no launch report", {}, false, false},
      {"TPM 2.0, PCR 17 from reset",
       {{"sys/class/tpm/tpm0/tpm_version_major", "2\n"},
        {"sys/class/tpm/tpm0/pcr-sha1/17", std::string(40, 'F') + "\n"},
        {"sys/class/tpm/tpm0/pcr-sha256/17", kResetPcr + "\n"}},
       true,
       false},
      {"TPM 2.0, PCR 17 measured",
       {{"sys/class/tpm/tpm0/tpm_version_major", "2\n"}, {"sys/class/tpm/tpm0/pcr-sha256/17", kMeasuredPcr + "\n"}},
       true,
       true},
      // Kernels before tpm_version_major: only a TPM 2.0 has a resource manager device.
      {"older kernel, TPM 2.0, secure launch",
       {{"sys/class/tpm/tpm0/dev", "10:224\n"},
        {"sys/class/tpmrm/tpmrm0/dev", "253:65536\n"},
        {"sys/kernel/security/slaunch/eventlog", ""}},
       true,
       true},
      {"TPM 1.2 after a launch",
       {{"sys/class/tpm/tpm0/tpm_version_major", "1\n"},
        {"sys/class/tpm/tpm0/pcrs", "PCR-16: 00 00 00\nPCR-17: 1A 2B 3C\nPCR-18: FF FF FF\n"}},
       false,
       true},
      {"TPM 1.2 without a launch, listing under device/",
       {{"sys/class/tpm/tpm0/dev", "10:224\n"}, {"sys/class/tpm/tpm0/device/pcrs", "PCR-17: FF FF FF \n"}},
       false,
       false},
  };
  for (const Case &each : cases) {
    const auto output = TrustedbootOn(each.files);
    auto record = std::dynamic_pointer_cast<MetaStruct>(output->GetRootObject());
    ASSERT_NE(record, nullptr) << each.name;
    EXPECT_EQ(record->GetName(), "TrustedbootGet");
    // The field order is checked as well: Tpm Present must be the first field.
    ASSERT_EQ(record->GetFields().size(), 2u);
    EXPECT_EQ(record->GetFields()[0].first, "Tpm Present");
    EXPECT_EQ(BoolField(*record, "Tpm Present"), each.tpmPresent) << each.name;
    EXPECT_EQ(BoolField(*record, "Drtm Enabled"), each.drtmEnabled) << each.name;
    EXPECT_TRUE(output->GetErrorMessages().empty()) << each.name;
  }
}

TEST(Trustedboot, AnUnreadablePcrGivesOneMessageAndNoPartialRecord) {
  const auto output =
      TrustedbootOn({{"sys/class/tpm/tpm0/tpm_version_major", "2\n"}, {"sys/class/tpm/tpm0/pcr-sha256/17", "xyz\n"}});
  // A bad PCR drops the whole record rather than reporting only Tpm Present.
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{"Unable to get trusted boot status: Cannot read "
                                     "/sys/class/tpm/tpm0/pcr-sha256/17: unexpected content \"xyz\""});
}

}  // namespace
