/*
 * Tests how TPM 2.0 response codes become text, how a failed connection open is reported and
 * cleaned up, that an over-long password stops the process, and when a tag failure message adds
 * the owner password hint. Each test drives the real Tpm2Connection, Tpm2Authentication and
 * TagFailure with its settings set through scoped helpers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ostrelctl/tpm/TpmTag.h"
#include "ostrelctl/tpm/TpmTagTpm2.h"
#include "support/HalvoMessage.h"
#include "support/TempTree.h"

namespace {

using OstrelCtl::Hardware::Tpm2Authentication;
using OstrelCtl::Hardware::Tpm2Connection;
using TestSupport::HalvoMessageOf;
using TestSupport::ScopedEnv;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

// The codes follow the TPM 2.0 layout. Bit 7 marks format one, whose low six bits are the error
// and bits 8 to 11 the number. Bit 6 picks parameter, else bit 11 picks session over handle. For
// example, 0x1c4 has bit 6 set, number 1 and error 0x04, giving VALUE in parameter #1. An unnamed
// error keeps its position text, as 0x86 does. Bits 16 and up name the software layer, and layers
// 7 and 0xb give Unknown.
TEST(ErrString, NamesEveryKindOfResponseCode) {
  const std::pair<std::uint32_t, const char *> cases[] = {
      {0, "SUCCESS (0x0)"},
      // TPM 1.2 codes, 1 to 99 named but for 96.
      {0x1, "TPM_AUTHFAIL (0x1)"},
      {0x12, "TPM_NOSRK (0x12)"},
      {0x1e, "TPM_BADTAG (0x1e)"},
      {0x5f, "TPM_MA_AUTHORITY (0x5f)"},
      {0x60, "Unknown (0x60)"},
      {0x63, "TPM_NOCONTEXTSPACE (0x63)"},
      {0x64, "Unknown (0x64)"},
      {0x7f, "Unknown (0x7f)"},
      // Format one: the error, then the handle, parameter or session it concerns.
      {0x18b, "TPM2_RC_HANDLE in handle #1 (0x18b)"},
      {0x28b, "TPM2_RC_HANDLE in handle #2 (0x28b)"},
      {0x1c4, "TPM2_RC_VALUE in parameter #1 (0x1c4)"},
      {0xfc4, "TPM2_RC_VALUE in parameter #15 (0xfc4)"},
      {0x9a2, "TPM2_RC_BAD_AUTH in session #1 (0x9a2)"},
      {0xf8e, "TPM2_RC_AUTH_FAIL in session #7 (0xf8e)"},
      {0x81, "TPM2_RC_ASYMMETRIC in handle #0 (0x81)"},
      {0x86, "Unknown in handle #0 (0x86)"},
      {0xa7, "TPM2_RC_ECC_POINT in handle #0 (0xa7)"},
      {0xa8, "Unknown in handle #0 (0xa8)"},
      // Format zero, version 1.
      {0x100, "TPM2_RC_INITIALIZE (0x100)"},
      {0x102, "Unknown (0x102)"},
      {0x14c, "TPM2_RC_NV_DEFINED (0x14c)"},
      {0x155, "TPM2_RC_SENSITIVE (0x155)"},
      {0x156, "Unknown (0x156)"},
      {0x500, "Vendor defined error code (0x500)"},
      {0x47f, "Vendor defined error code (0x47f)"},
      // Warnings.
      {0x901, "TPM2_RC_CONTEXT_GAP (0x901)"},
      {0x90a, "TPM2_RC_TESTING (0x90a)"},
      {0x90b, "Unknown (0x90b)"},
      {0x910, "TPM2_RC_REFERENCE_H0 (0x910)"},
      {0x916, "TPM2_RC_REFERENCE_H6 (0x916)"},
      {0x917, "Unknown (0x917)"},
      {0x918, "TPM2_RC_REFERENCE_S0 (0x918)"},
      {0x91e, "TPM2_RC_REFERENCE_S6 (0x91e)"},
      {0x920, "TPM2_RC_NV_RATE (0x920)"},
      {0x922, "TPM2_RC_RETRY (0x922)"},
      {0x923, "TPM2_RC_NV_UNAVAILABLE (0x923)"},
      {0x924, "Unknown (0x924)"},
      {0x97f, "TPM2_RC_NOT_USED (0x97f)"},
      // Software layers: the system API and the transmission interface only.
      {0x80001, "TSS2_SYS_RC_GENERAL_FAILURE (0x80001)"},
      {0x80002, "Unknown (0x80002)"},
      {0x80004, "TSS2_SYS_RC_ABI_MISMATCH (0x80004)"},
      {0x80015, "Unknown (0x80015)"},
      {0x80016, "TSS2_SYS_RC_BAD_TCTI_STRUCTURE (0x80016)"},
      {0xa0001, "TSS2_TCTI_RC_GENERAL_FAILURE (0xa0001)"},
      {0xa000a, "TSS2_TCTI_RC_IO_ERROR (0xa000a)"},
      {0xa000d, "Unknown (0xa000d)"},
      {0xa0015, "TSS2_TCTI_RC_NOT_SUPPORTED (0xa0015)"},
      {0xa0016, "Unknown (0xa0016)"},
      {0x70001, "Unknown (0x70001)"},
      {0xb0143, "Unknown (0xb0143)"},
  };
  // Streaming rc in hex names the failing code, since expected texts such as "Unknown" repeat
  // across cases.
  for (const auto &[rc, text] : cases) EXPECT_EQ(Tpm2Connection::ErrString(rc), text) << std::hex << rc;
}

// Lists /proc/self/fd. The listing's own descriptor is counted too, but it is counted on every
// call, so two counts still compare.
int OpenDescriptors() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

TEST(Tpm2Connection, OpeningFailuresLeaveNothingOpen) {
  const TempTree host;
  const ScopedHost root(host.Path());
  // The empty-setting message names the host root, a fresh temporary path each run, so it is built
  // from the tree.
  const std::string unavailable = "TPM2 is not available (tried /dev/tpm0 beneath the host root " +
                                  host.Path().string() +
                                  "; RIVIVODOZ_TPM_TCTI names another interface, such as device:/dev/tpmrm0 or "
                                  "swtpm:host=127.0.0.1,port=2321)";
  struct Case {
    const char *tcti;
    std::string message;
  };
  const Case cases[] = {
      {"", unavailable},  // no /dev/tpm0 beneath the host root
      {"no-such-interface", "Failed to open TPM: TSS2_TCTI_RC_NOT_SUPPORTED (0xa0015)"},
  };
  for (const Case &each : cases) {
    const ScopedEnv tcti("RIVIVODOZ_TPM_TCTI", each.tcti);
    // Constructing and dropping a connection is the whole attempt; HalvoMessageOf yields the
    // message of what it raises.
    const auto open = [] { Tpm2Connection connection; };
    EXPECT_EQ(HalvoMessageOf(open), each.message);
    // The first attempt opened the host root, which stays open for the process.
    const int before = OpenDescriptors();
    EXPECT_EQ(HalvoMessageOf(open), each.message);
    // A repeated failure must not change the count, so every failure path closes what it opened.
    EXPECT_EQ(OpenDescriptors(), before) << each.tcti;
  }
}

// A 65-byte password ends the process in a VERIFY check. The pattern accepts any line number, so
// moving the check within the file keeps the test valid.
TEST(Tpm2AuthenticationDeathTest, APasswordBeyondTheHmacFieldIsAProgrammingError) {
  const std::string password(65, 'x');
  EXPECT_DEATH(Tpm2Authentication(password.data(), password.size()),
               "^VERIFY apps/rivivodoz/plugins/hardware/TpmTagTpm2:[0-9]+\n");
}

// Only the TPM's refusal of the password, through a resource manager or not,
// points the user at the password setting.
TEST(TagFailure, NamesThePasswordSettingWhenThePasswordIsRefused) {
  // Fixing the setting to empty for every case leaves only the response code to decide whether the
  // hint appears.
  const ScopedEnv setting("RIVIVODOZ_TPM_OWNER_AUTH_FILE", "");
  // Both error and layer matter. BAD_AUTH and AUTH_FAIL hint with no layer bits or with layer 0xc,
  // while 0xa00a2 shares BAD_AUTH's low bits but sits in the TCTI layer.
  const std::pair<std::uint32_t, bool> cases[] = {
      {0x9a2, true},     // BAD_AUTH, session 1
      {0x98e, true},     // AUTH_FAIL, session 1
      {0xc09a2, true},   // BAD_AUTH passed on by the resource manager
      {0x921, false},    // LOCKOUT
      {0x18b, false},    // HANDLE
      {0xa00a2, false},  // a TCTI layer code with the same low bits
  };
  for (const auto &[rc, hinted] : cases) {
    const std::string message = OstrelCtl::Hardware::TagFailure("Unable to read NV index", rc);
    EXPECT_EQ(message.find("RIVIVODOZ_TPM_OWNER_AUTH_FILE") != std::string::npos, hinted) << message;
  }
}

}  // namespace
