// hardware pci resetmethod set on a copy of a host with SR-IOV ports, whose
// reset_method files are plain files here: what the kernel refuses is the
// host library's test.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/Plugin.h"
#include "support/TempTree.h"

namespace {

using TestSupport::Execute;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

// The reset_method file of function 0000:04:00.1, which sits under the bridge 0000:00:1c.0 in the
// copied host.
const char kMethodsFile[] = "sys/devices/pci0000:00/0000:00:1c.0/0000:04:00.1/reset_method";
// Where the command keeps the chosen methods of that function; choosing "default" removes this
// file.
const char kRecord[] = "etc/rivivodoz/reset-method/pci-0000:04:00.1";

class ResetMethodTest : public ::testing::Test {
 protected:
  std::shared_ptr<Kestrix::CallSpec::Output> Set(const std::string &device, const std::string &methods) {
    return Execute("hardware pci resetmethod set", {{"device-id", device}, {"methods", methods}});
  }

  // host_ is declared before root_, so it is built first and root_ can take its path.
  TempTree host_ = TempTree::FromFixtureHost("pci-sriov");
  ScopedHost root_{host_.Path()};
};

TEST_F(ResetMethodTest, SetsAndKeepsTheMethodsOrTheDefault) {
  ASSERT_TRUE(Set("04:00.1", "bus,flr")->GetErrorMessages().empty());
  // The comma-separated methods reach the kernel file separated by spaces; the record keeps them
  // as given, followed by a second field.
  EXPECT_EQ(host_.Read(kMethodsFile), "bus flr");
  EXPECT_EQ(host_.Read(kRecord), "bus,flr 8086:1521\n");
  // The form with segment 0000 names the same function as 04:00.1 did above.
  ASSERT_TRUE(Set("0000:04:00.1", "default")->GetErrorMessages().empty());
  EXPECT_EQ(host_.Read(kMethodsFile), "default");
  EXPECT_FALSE(std::filesystem::exists(host_.Path() / kRecord));
}

TEST_F(ResetMethodTest, RefusesWhatNoFunctionCouldTake) {
  const std::string prefix = "Unable to set the reset methods: ";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"xyz", "flr"},
       "Invalid format for PCI device ID xyz; expected [segment:]bus:device.function in hexadecimal, as 0000:0a:00.0 "
       "or 0a:00.0 (see: rivivodoz hardware pci list)"},
      {{"04:00.1", "reboot"},
       prefix + "Reset methods 'reboot' name 'reboot', which the kernel does not know; the kernel knows "
                "device_specific, acpi, flr, af_flr, pm, bus, cxl_bus, or default"},
      {{"00:1c.0", "bus"},
       prefix + "PCI function 0000:00:1c.0 has no reset method to choose: the kernel cannot reset it, or is older "
                "than 5.15"},
  };
  // Each case is a device, its methods and the one error message expected.
  for (const auto &[arguments, message] : cases)
    EXPECT_EQ(Set(arguments[0], arguments[1])->GetErrorMessages(), std::vector<std::string>{message});
  // None of the refused calls wrote: the file still holds what the copied host had.
  EXPECT_EQ(host_.Read(kMethodsFile), "flr bus\n");
}

}  // namespace
