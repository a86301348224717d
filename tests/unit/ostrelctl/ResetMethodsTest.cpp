// Reset methods chosen, kept and put back, against a stand-in for the
// kernel's reset_method file: it lists what is in force, takes "default" for
// every method the function supports, and refuses (EINVAL) a list naming one
// it lacks, leaving the file as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "ostrelctl/pci/ResetMethods.h"
#include "support/HalvoMessage.h"
#include "support/TempTree.h"

namespace {

using OstrelCtl::Hardware::ResetMethods;
using TestSupport::HalvoMessageOf;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

// PCI function under test; the reset_method path and the record path below both carry this
// address.
const char kFunction[] = "0000:04:00.1";
// Host-relative path of the function's reset_method file in the fixture tree; Kernel writes it and
// InForce reads it.
const char kMethodsFile[] = "sys/devices/pci0000:00/0000:00:1c.0/0000:04:00.1/reset_method";
// Where ResetMethods keeps a choice: the methods joined by commas, a space, then the function's
// vendor:device pair, as the first test reads back.
const char kRecord[] = "etc/rivivodoz/reset-method/pci-0000:04:00.1";
// Methods that Kernel accepts for this function, in the order it lists them for "default".
const std::vector<std::string> kSupported = {"flr", "pm", "bus"};

// Writer given to ResetMethods in place of the kernel's reset_method attribute. It splits the text
// on single spaces and turns exactly "default" into every supported method. If any token is
// unsupported it answers EINVAL without writing, so a refused list leaves the file as it was.
// Otherwise it writes the tokens joined by spaces, with a newline, and returns TryWriteFile's
// result. Example: "bus flr" becomes "bus flr\n" and "default" becomes "flr pm bus\n".
int Kernel(const OstrelCtl::Util::HostRoot &root, const std::string &path, const std::string &text) {
  std::vector<std::string> asked;
  for (std::size_t start = 0; start < text.size();) {
    // find gives npos once no space is left, so min makes the last token run to the end of the
    // text.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    asked.push_back(text.substr(start, end - start));
    // Step past the space; after the last token start passes size and the loop ends. Two spaces in
    // a row yield an empty token, which is refused below.
    start = end + 1;
  }
  if (text == "default") asked = kSupported;
  std::string listed;
  for (const std::string &method : asked) {
    // A token that is only a newline adds nothing to the listing.
    if (method == "\n") continue;
    if (std::find(kSupported.begin(), kSupported.end(), method) == kSupported.end()) return EINVAL;
    listed += (listed.empty() ? "" : " ") + method;
  }
  return root.TryWriteFile(path, listed + "\n");
}

class ResetMethodsTest : public ::testing::Test {
 protected:
  // The file as the kernel would list it after each write.
  std::string InForce() const { return host_.Read(kMethodsFile); }
  // True while a record exists for the function.
  bool Kept() const { return std::filesystem::exists(host_.Path() / kRecord); }

  // Copies the prepared pci-sriov host tree; it is declared before setting_, so the path exists
  // when the host root is pointed at it.
  TempTree host_ = TempTree::FromFixtureHost("pci-sriov");
  ScopedHost setting_{host_.Path()};
  // Every write to reset_method goes through Kernel above.
  ResetMethods methods_{Kernel};
};

TEST_F(ResetMethodsTest, SetKeepsTheMethodsAndTheFunctionGetsThemBackWhenItAppears) {
  // The record keeps the order given, followed by the function's ids as the fixture host reports
  // them.
  methods_.Set(kFunction, {"bus", "flr"});
  EXPECT_EQ(InForce(), "bus flr\n");
  EXPECT_EQ(host_.Read(kRecord), "bus,flr 8086:1521\n");

  host_.Write(kMethodsFile, "flr pm bus\n");  // the kernel's default, as after a reboot
  // Now means Restore rewrote the methods; a second call finds them already in force and reports
  // Already.
  EXPECT_EQ(methods_.Restore(kFunction), ResetMethods::Restored::Now);
  EXPECT_EQ(InForce(), "bus flr\n");
  EXPECT_EQ(methods_.Restore(kFunction), ResetMethods::Restored::Already);

  // An empty list puts the kernel's default back and deletes the record, after which Restore has
  // nothing to apply.
  methods_.Set(kFunction, {});
  EXPECT_EQ(InForce(), "flr pm bus\n");
  EXPECT_FALSE(Kept());
  EXPECT_EQ(methods_.Restore(kFunction), ResetMethods::Restored::NothingKept);
}

// Whatever is refused or fails leaves the methods in force and no record.
TEST_F(ResetMethodsTest, ARefusedOrFailedSetChangesNothing) {
  host_.Write(kMethodsFile, "pm\n");
  EXPECT_EQ(HalvoMessageOf([&] {
              // af_flr is a method the kernel knows but this function does not list, so the
              // message names the ones it supports.
              methods_.Set(kFunction, {"flr", "af_flr"});
            }),
            "PCI function 0000:04:00.1 cannot be reset by af_flr; it supports flr, pm, bus");
  EXPECT_EQ(InForce(), "pm\n");

  // A non-empty directory at the record's path makes the record impossible to write; the error
  // names that path and the methods in force stay unchanged.
  std::filesystem::create_directories(host_.Path() / kRecord / "in-the-way");
  EXPECT_NE(HalvoMessageOf([&] { methods_.Set(kFunction, {"bus"}); }).find(kRecord), std::string::npos);
  EXPECT_EQ(InForce(), "pm\n");

  // An address with no device in the fixture tree.
  EXPECT_EQ(HalvoMessageOf([&] { methods_.Set("0000:09:00.0", {"bus"}); }),
            "No PCI function 0000:09:00.0 on this host");
  // Without a reset_method file there is nothing to choose.
  std::filesystem::remove(host_.Path() / kMethodsFile);
  EXPECT_EQ(HalvoMessageOf([&] { methods_.Set(kFunction, {"bus"}); }),
            "PCI function 0000:04:00.1 has no reset method to choose: the kernel cannot reset it, or is older than "
            "5.15");
}

TEST_F(ResetMethodsTest, RestoreLeavesAFunctionOtherThanTheOneKeptFor) {
  // A record whose vendor:device differs from the function's 8086:1521.
  host_.Write(kRecord, "bus 8086:10fb\n");
  EXPECT_EQ(HalvoMessageOf([&] { methods_.Restore(kFunction); }),
            "PCI function 0000:04:00.1 is 8086:1521, not the 8086:10fb its reset methods were kept for: left as it "
            "is (pci resetmethod set renews or removes the record)");
  // A record whose method field is not a comma list of method names is refused as well.
  host_.Write(kRecord, "bus; reboot 8086:1521\n");
  EXPECT_NE(HalvoMessageOf([&] { methods_.Restore(kFunction); }).find("not reset methods"), std::string::npos);
  // Neither refused Restore wrote anything: this is still the fixture host's own listing.
  EXPECT_EQ(InForce(), "flr bus\n");
}

TEST(ResetMethodListTest, TakesOnlyKnownMethodsEachOnce) {
  // Every refusal ends with this list of the names the parser accepts.
  const std::string known = "; the kernel knows device_specific, acpi, flr, af_flr, pm, bus, cxl_bus, or default";
  // Empty names, repeated names, spaces used as separators and upper case are each refused; names
  // must match exactly.
  const std::pair<const char *, std::string> refused[] = {
      {"", "Reset methods '' name an empty name" + known},
      {"flr,,bus", "Reset methods 'flr,,bus' name an empty name" + known},
      {"flr,flr", "Reset methods 'flr,flr' name 'flr' twice" + known},
      {"flr bus", "Reset methods 'flr bus' name 'flr bus', which the kernel does not know" + known},
      {"FLR", "Reset methods 'FLR' name 'FLR', which the kernel does not know" + known},
  };
  for (const auto &[text, message] : refused) {
    const std::string_view asked = text;
    EXPECT_EQ(HalvoMessageOf([&] { OstrelCtl::Hardware::ParseResetMethods(asked); }), message) << text;
  }
  // An accepted list comes back split at commas, in the order written.
  EXPECT_EQ(OstrelCtl::Hardware::ParseResetMethods("bus,flr"), (std::vector<std::string>{"bus", "flr"}));
}

}  // namespace
