// hardware usb passthrough device list, enable and disable.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/MetaObj.h"
#include "support/Plugin.h"
#include "support/Records.h"
#include "support/TempTree.h"

namespace {

using Kestrix::MetaObj::MetaBool;
using Kestrix::MetaObj::MetaList;
using TestSupport::Execute;
using TestSupport::FieldNames;
using TestSupport::RowTexts;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

const char kList[] = "hardware usb passthrough device list";
const char kEnable[] = "hardware usb passthrough device enable";
const char kDisable[] = "hardware usb passthrough device disable";

class UsbCommandTest : public ::testing::Test {
 protected:
  TempTree host_ = TempTree::FromFixtureHost("usb");
  ScopedHost setting_{host_.Path()};
  TestSupport::ScopedEnv ids_{"RIVIVODOZ_USB_IDS", RIVIVODOZ_FIXTURE_USB_IDS};
};

// Hubs and root hubs are not listed.
TEST_F(UsbCommandTest, ListShowsThePassthroughStateOfEveryDevice) {
  const auto output = Execute(kList);
  EXPECT_TRUE(output->GetErrorMessages().empty());
  auto list = std::dynamic_pointer_cast<MetaList>(output->GetRootObject());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetTemplate()->GetName(), "UsbDevice");
  EXPECT_EQ(FieldNames(*list->GetTemplate()),
            (std::vector<std::string>{"Bus", "Dev", "VendorId", "ProductId", "Enabled", "Can Connect to VM", "Name",
                                      "Stored"}));
  EXPECT_EQ(RowTexts(*list), (std::vector<std::string>{
                                 "1|4|624|249|false|no (passthrough disabled)|Keyboard/Mouse Function|false",
                                 "2|3|781|5567|false|no (passthrough disabled)|Cruzer Blade|false",
                                 "2|a|46d|c52b|true|yes|USB Receiver|false",
                             }));
}

TEST_F(UsbCommandTest, WithoutTheArbitratorNoDeviceCanConnect) {
  std::filesystem::remove_all(host_.Path() / "sys/bus/usb/drivers/usbip-host");
  auto list = std::dynamic_pointer_cast<MetaList>(Execute(kList)->GetRootObject());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(RowTexts(*list), (std::vector<std::string>{
                                 "1|4|624|249|false|no (usbarbitrator is not running)|Keyboard/Mouse Function|false",
                                 "2|3|781|5567|false|no (usbarbitrator is not running)|Cruzer Blade|false",
                                 "2|a|46d|c52b|true|no (usbarbitrator is not running)|USB Receiver|false",
                             }));
}

TEST_F(UsbCommandTest, ListOfHubsOnlyIsEmptyAndAHostFailureNamesItsFile) {
  for (const char *device : {"1-1.6.1", "1-1.6.1:1.0", "2-1.1", "2-1.2"})
    std::filesystem::remove_all(host_.Path() / "sys/bus/usb/devices" / device);
  auto output = Execute(kList);
  auto list = std::dynamic_pointer_cast<MetaList>(output->GetRootObject());
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->GetItems().empty());
  EXPECT_TRUE(output->GetErrorMessages().empty());

  host_.Write("sys/bus/usb/devices/usb1/devnum", "one\n");
  output = Execute(kList);
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{
                "Error listing usb devices: Cannot read /sys/bus/usb/devices/usb1/devnum: unexpected content \"one\""});
}

// A failure carries its message and no result: the exit status tells it.
TEST_F(UsbCommandTest, EnableAndDisableSayTrueOnlyWhenTheyDidIt) {
  const std::string kSeeList = " (see: rivivodoz hardware usb passthrough device list)";
  struct Case {
    const char *command;
    const char *device;
    std::string message;  // "" when it succeeds
  };
  const Case cases[] = {
      {kEnable, "2:3:781:5567", ""},
      {kEnable, "2:a:46d:c52b", ""},  // already enabled
      {kEnable, "1:1:1d6b:2", "Unable to enable passthrough for device 1:1:1d6b:2. Device is reserved for kernel use."},
      {kEnable, "2:9:781:5567", "Unable to find device with Bus#:Dev#:vendorId:productId as 2:9:781:5567" + kSeeList},
      {kEnable, "2:3:781",
       "Invalid input. Please enter device string in the format Bus#:Dev#:vendorId:productId (given: '2:3:781'; as "
       "1:3:0781:5567, see: rivivodoz hardware usb passthrough device list)"},
      {kDisable, "2:a:46d:c52b", ""},
      {kDisable, "2:3:781:5567", ""},  // already the host's
      {kDisable, "1:1:1d6b:2", ""},    // hubs are always the host's
      {kDisable, "2:9:781:5567", "Unable to find device with Bus#:Dev#:vendorId:productId as 2:9:781:5567" + kSeeList},
      {kDisable, "2:3:781",
       "Invalid Input. Please enter device string in the format Bus#:Dev#:vendorId:productId (given: '2:3:781'; as "
       "1:3:0781:5567, see: rivivodoz hardware usb passthrough device list)"},
  };
  for (const Case &each : cases) {
    const auto output = Execute(each.command, {{"device", each.device}});
    auto result = std::dynamic_pointer_cast<MetaBool>(output->GetRootObject());
    if (each.message.empty()) {
      ASSERT_NE(result, nullptr) << each.command << " " << each.device;
      EXPECT_TRUE(result->GetValue());
      EXPECT_TRUE(output->GetErrorMessages().empty());
    } else {
      EXPECT_EQ(output->GetRootObject(), nullptr) << each.command << " " << each.device;
      EXPECT_EQ(output->GetErrorMessages(), std::vector<std::string>{each.message});
    }
  }
}

TEST_F(UsbCommandTest, HostRefusalsAppendTheCauseToTheDeviceString) {
  std::filesystem::remove_all(host_.Path() / "sys/bus/usb/drivers/usbip-host/unbind");
  std::filesystem::create_directory(host_.Path() / "sys/bus/usb/drivers/usbip-host/unbind");
  auto output = Execute(kDisable, {{"device", "2:a:46d:c52b"}});
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{"Error disabling passthrough for usb device:2:a:46d:c52bCannot write "
                                     "/sys/bus/usb/drivers/usbip-host/unbind: Is a directory"});

  std::filesystem::remove_all(host_.Path() / "sys/bus/usb/drivers/usbip-host");
  output = Execute(kEnable, {{"device", "2:3:781:5567"}});
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{"Error enabling passthrough for usb device:2:3:781:5567The USB/IP host driver is "
                                     "not loaded (modprobe usbip-host)"});
}

}  // namespace
