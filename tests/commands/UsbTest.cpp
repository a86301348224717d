// hardware usb passthrough device list, enable and disable.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kestrix/MetaObj.h"
#include "support/Plugin.h"
#include "support/Records.h"
#include "support/TempTree.h"
#include "support/UsbRecords.h"
#include "tarselbase/Log.h"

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

// Each test gets its own copy of the usb fixture host. Members are built in declaration order, so
// host_ exists before setting_ points the host root at its path. ids_ sets RIVIVODOZ_USB_IDS for
// the length of the test.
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
  // Rows are joined with '|' in template order. Vendor and product ids show without leading zeros
  // (624, 46d), and only the enabled receiver reads yes.
  EXPECT_EQ(RowTexts(*list), (std::vector<std::string>{
                                 "1|4|624|249|false|no (passthrough disabled)|Keyboard/Mouse Function|false",
                                 "2|3|781|5567|false|no (passthrough disabled)|Cruzer Blade|false",
                                 "2|a|46d|c52b|true|yes|USB Receiver|false",
                             }));
}

TEST_F(UsbCommandTest, WithoutTheArbitratorNoDeviceCanConnect) {
  // With the usbip-host driver directory gone, every row gives the arbitrator reason, even the one
  // whose Enabled is true.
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
  // These are the fixture's non-hub devices plus an interface of one of them. With them gone the
  // list is empty, but that is not an error.
  for (const char *device : {"1-1.6.1", "1-1.6.1:1.0", "2-1.1", "2-1.2"})
    std::filesystem::remove_all(host_.Path() / "sys/bus/usb/devices" / device);
  auto output = Execute(kList);
  auto list = std::dynamic_pointer_cast<MetaList>(output->GetRootObject());
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->GetItems().empty());
  EXPECT_TRUE(output->GetErrorMessages().empty());

  // Root hub usb1 is never listed, yet its devnum is still read. One bad value drops the whole
  // list and yields a single message naming the file.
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
  // Enabling a device that is already enabled, or disabling one that is already the host's, still
  // succeeds. The two invalid-input messages differ in the case of Input and are matched exactly.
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
    // Success means a MetaBool true with no messages. Failure means no root object and exactly the
    // one expected message.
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
  // An unbind path that is a directory makes the write fail. The expected text joins the device
  // string and the cause with no separator between them.
  std::filesystem::remove_all(host_.Path() / "sys/bus/usb/drivers/usbip-host/unbind");
  std::filesystem::create_directory(host_.Path() / "sys/bus/usb/drivers/usbip-host/unbind");
  auto output = Execute(kDisable, {{"device", "2:a:46d:c52b"}});
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{"Error disabling passthrough for usb device:2:a:46d:c52bCannot write "
                                     "/sys/bus/usb/drivers/usbip-host/unbind: Is a directory"});

  // Without the driver directory, enable fails with a hint to load the module, again appended
  // straight after the device string.
  std::filesystem::remove_all(host_.Path() / "sys/bus/usb/drivers/usbip-host");
  output = Execute(kEnable, {{"device", "2:3:781:5567"}});
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{"Error enabling passthrough for usb device:2:3:781:5567The USB/IP host driver is "
                                     "not loaded (modprobe usbip-host)"});
}

// The sticks of the usb-shared-serial host that the list shows as stored:
// "AC". A (2-1.1, device 3) and B (2-1.2, device 4) share the serial
// 4C530001, C (2-1.3, device 5) has one of its own.
std::string StoredSticks() {
  // Maps each stick's Dev column to its letter, and the letters follow the list's row order. at
  // throws std::out_of_range if a stored row has any other Dev.
  const std::map<std::string, std::string> sticks{{"3", "A"}, {"4", "B"}, {"5", "C"}};
  std::string stored;
  for (const auto &row : TestSupport::Rows(Execute(kList)->GetRootObject()))
    if (TestSupport::BoolField(*row, "Stored")) stored += sticks.at(TestSupport::TextField(*row, "Dev"));
  return stored;
}

// Marks a device as bound to usbip-host by rewriting the DRIVER line of its uevent. The file must
// hold DRIVER=usb followed by a newline; otherwise find returns npos and replace throws
// std::out_of_range.
void BindToUsbipHost(const TempTree &host, const std::string &busId) {
  const std::string uevent = "sys/bus/usb/devices/" + busId + "/uevent";
  std::string text = host.Read(uevent);
  const std::string generic = "DRIVER=usb\n";
  text.replace(text.find(generic), generic.size(), "DRIVER=usbip-host\n");
  host.Write(uevent, text);
}

// A record names one device: the one it was written for, never a stick that
// merely shares its serial.
TEST(UsbSharedSerial, ARecordKeepsOnlyTheDeviceItNames) {
  const TestSupport::ScopedEnv ids{"RIVIVODOZ_USB_IDS", RIVIVODOZ_FIXTURE_USB_IDS};
  const char kA[] = "2:3:781:5567", kB[] = "2:4:781:5567", kC[] = "2:5:781:5567";
  // Record names are vendor-product followed by serial-<serial> or port-<bus id>. Only a record
  // whose content is kKept keeps its device passed through; any other content, such as disabled,
  // does not.
  const std::string kShared = "0781-5567-serial-4C530001", kPortOfA = "0781-5567-port-2-1.1",
                    kPortOfB = "0781-5567-port-2-1.2", kSerialOfC = "0781-5567-serial-20060421";
  const std::string kKept = "usbip-host\n";
  using Records = std::map<std::string, std::string>;
  // passedThrough is a bus id that is bound before the command runs. A null command checks only
  // what listing makes of the records. said holds the log lines the command must write, in order.
  struct Case {
    const char *about;
    Records before;
    const char *passedThrough;  // the stick on usbip-host before, if any
    const char *command;        // none: the list alone
    const char *device;
    Records after;
    std::string stored;
    std::vector<std::string> said;
  };
  // With B present, a serial record for A matches two sticks, so it keeps neither of them.
  // Enabling A therefore writes a port record and logs why, while C's serial, held by no other
  // stick, is used as it is.
  const Case cases[] = {
      {"enabling A while B shares its serial keeps it by its port, and says so",
       {},
       nullptr,
       kEnable,
       kA,
       {{kPortOfA, kKept}},
       "A",
       {"USB device 2:3:781:5567 kept by its port 2-1.1 (/etc/rivivodoz/usb-passthrough/0781-5567-port-2-1.1): "
        "device 2:4:781:5567 has the same vendor, product and serial (4C530001)"}},
      {"a serial of its own names its stick", {}, nullptr, kEnable, kC, {{kSerialOfC, kKept}}, "C", {}},
      {"a serial record written while A was alone names neither once B is there",
       {{kShared, kKept}},
       "2-1.1",
       nullptr,
       nullptr,
       {{kShared, kKept}},
       "",
       {}},
      {"disabling B leaves the serial record that may keep A, which is passed through",
       {{kShared, kKept}},
       "2-1.1",
       kDisable,
       kB,
       {{kShared, kKept}},
       "",
       {}},
      {"disabling A, the one passed through, removes it", {{kShared, kKept}}, "2-1.1", kDisable, kA, {}, "", {}},
      {"disabling B leaves A's port record", {{kPortOfA, kKept}}, "2-1.1", kDisable, kB, {{kPortOfA, kKept}}, "A", {}},
      {"only a record holding usbip-host keeps its device",
       {{kSerialOfC, "disabled\n"}, {kPortOfB, kKept}},
       nullptr,
       nullptr,
       nullptr,
       {{kSerialOfC, "disabled\n"}, {kPortOfB, kKept}},
       "B",
       {}},
  };
  for (const Case &each : cases) {
    SCOPED_TRACE(each.about);
    // A fresh copy per case, so records and bindings from one case never reach the next.
    const TempTree host = TempTree::FromFixtureHost("usb-shared-serial");
    const ScopedHost setting(host.Path());
    for (const auto &[name, content] : each.before) host.Write("etc/rivivodoz/usb-passthrough/" + name, content);
    if (each.passedThrough) BindToUsbipHost(host, each.passedThrough);
    if (each.command) {
      std::vector<std::string> said;
      // Log lines go to said only while the command runs. The previous sink is restored before
      // StoredSticks lists again, so the listing's lines are not captured.
      const Tarsel::LogSink previous = Tarsel::SetLogSink([&](const std::string &line) { said.push_back(line); });
      const auto output = Execute(each.command, {{"device", each.device}});
      Tarsel::SetLogSink(previous);
      EXPECT_EQ(output->GetErrorMessages(), std::vector<std::string>{});
      EXPECT_NE(std::dynamic_pointer_cast<MetaBool>(output->GetRootObject()), nullptr);
      EXPECT_EQ(said, each.said);
    }
    // Records are compared in every case, so listing alone must leave them untouched.
    EXPECT_EQ(TestSupport::UsbRecords(host), each.after);
    EXPECT_EQ(StoredSticks(), each.stored);
  }
}

}  // namespace
