// The kind each failure reports in the json error document, on hosts that
// show it: what a program reading the tool acts on.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/PciTree.h"
#include "support/Process.h"
#include "support/TempTree.h"
#include "support/Unprivileged.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::TempTree;

// Runs the program with the json formatter on hosts built to cause one failure each. For every
// case it checks the exit status, that standard output is empty, and that the error document on
// standard error holds a single error with the expected kind. Each Case pairs a host builder with
// the words to run and the status and kind to expect. Mismatch runs one case and describes what
// differed. The test walks the table, and runs the unprivileged case in a child process that drops
// its rights first.
struct Case {
  const char *what;
  std::function<TempTree()> host;
  std::vector<std::string> args;
  int status;
  const char *kind;
  bool unprivileged = false;
  std::vector<std::string> env = {};
};

TempTree Fixture(const char *name) { return TempTree::FromFixtureHost(name); }

TempTree EfiWithOddBootOrder() {
  TempTree host = Fixture("efi");
  // The explicit length of five keeps the embedded zero bytes, which a plain string literal would
  // cut at the first zero; the case table expects this variable to be reported as invalid.
  host.Write("sys/firmware/efi/efivars/BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c", std::string("\7\0\0\0\1", 5));
  return host;
}

// A function bound to vfio-pci whose IOMMU group a process holds open.
TempTree PassthroughInUse() {
  TempTree host;
  TestSupport::PciFunction function{
      .address = "0000:03:00.0", .driver = "vfio-pci", .iommuGroup = 18, .resetMethod = "flr"};
  TestSupport::AddPciFunction(host, function);
  // The descriptor link points at /dev/vfio/18, the same group as the function's iommuGroup, which
  // is what the "busy" case relies on.
  fs::create_directories(host.Path() / "proc/777/fd");
  fs::create_symlink("/dev/vfio/18", host.Path() / "proc/777/fd/12");
  return host;
}

// The clock readable by everyone, writable by root alone.
TempTree ClockOnlyRootMaySet() {
  TempTree host = Fixture("clock");
  // This leaves the device at mode 0644.
  fs::permissions(host.Path() / "dev/rtc0",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  TestSupport::OpenToEveryone(host.Path());
  return host;
}

// Empty when the run failed with one error of kind and nothing on standard
// output, else what went otherwise.
std::string Mismatch(const Case &c, const TempTree &host) {
  std::vector<std::string> args = {"--formatter", "json"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // RIVIVODOZ_TPM_TCTI is set to an empty value, and the case's own settings are appended after
  // these defaults.
  std::vector<std::string> env = {"RIVIVODOZ_SYSROOT=" + host.Path().string(),
                                  "RIVIVODOZ_TPM_TCTI=", std::string("RIVIVODOZ_PCI_IDS=") + RIVIVODOZ_FIXTURE_PCI_IDS};
  env.insert(env.end(), c.env.begin(), c.env.end());
  const auto result = TestSupport::RunProgram(args, env);
  // With exceptions turned off, text that is not json gives a discarded value instead of throwing,
  // so is_object() fails and the returned mismatch shows what was printed.
  auto document = nlohmann::json::parse(result.err, nullptr, false);
  const bool ok = result.status == c.status && result.out.empty() && document.is_object() &&
                  document["errors"].size() == 1 && document["errors"][0]["kind"] == c.kind;
  return ok ? ""
            : "status " + std::to_string(result.status) + ", stdout '" + result.out + "', stderr '" + result.err + "'";
}

TEST(ErrorKinds, EachFailureNamesWhatHappened) {
  const std::vector<Case> cases = {
      {"no EFI", [] { return Fixture("16em64t-4s2c2t"); }, {"hardware", "bootdevice", "list"}, 1, "absent"},
      {"no TPM", [] { return TempTree(); }, {"hardware", "tpm", "tag", "get"}, 1, "absent"},
      {"no RTC", [] { return TempTree(); }, {"hardware", "clock", "get"}, 1, "absent"},
      {"no cpufreq", [] { return Fixture("16em64t-4s2c2t"); }, {"hardware", "power", "policy", "get"}, 1, "absent"},
      {"no such PCI function",
       [] { return TempTree(); },
       {"hardware", "pci", "pcipassthru", "set", "--device-id", "0000:09:00.0", "--enable", "true"},
       1,
       "absent"},
      {"corrupt EFI variable", EfiWithOddBootOrder, {"hardware", "bootdevice", "list"}, 1, "invalid"},
      {"date the clock cannot hold",
       [] { return Fixture("clock"); },
       {"hardware", "clock", "set", "--month", "13"},
       1,
       "invalid"},
      {"refused command line", [] { return TempTree(); }, {"hardware", "clock", "get", "--bogus"}, 2, "invalid"},
      {"device in use",
       PassthroughInUse,
       {"hardware", "pci", "pcipassthru", "set", "--device-id", "0000:03:00.0", "--enable", "false"},
       1,
       "busy"},
      // A setting that names a missing file is wrong; the TPM's tag is unknown, not absent.
      {"password file missing",
       [] { return TempTree(); },
       {"hardware", "tpm", "tag", "clear"},
       1,
       "invalid",
       false,
       {"RIVIVODOZ_TPM_OWNER_AUTH_FILE=/nonexistent/owner-password"}},
      {"permission denied", ClockOnlyRootMaySet, {"hardware", "clock", "set", "--year", "2027"}, 1, "permission", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const TempTree host = c.host();
    if (!c.unprivileged) {
      EXPECT_EQ(Mismatch(c, host), "");
      continue;
    }
    // EXPECT_EXIT runs this block in a child process, so dropping privileges does not change the
    // test process itself; the child writes any mismatch to standard error before exiting with 1.
    EXPECT_EXIT(
        {
          TestSupport::BecomeUnprivileged();
          const std::string mismatch = Mismatch(c, host);
          std::cerr << mismatch;
          std::_Exit(mismatch.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
  }
}

}  // namespace
