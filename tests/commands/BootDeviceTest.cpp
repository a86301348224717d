// hardware bootdevice list.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/MetaObj.h"
#include "support/Plugin.h"
#include "support/Records.h"
#include "support/TempTree.h"

namespace {

using Kestrix::MetaObj::MetaList;
using TestSupport::Execute;
using TestSupport::FieldNames;
using TestSupport::RowTexts;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

const std::string kEfivars = "sys/firmware/efi/efivars/";
const std::string kGuid = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";

class BootDeviceListTest : public ::testing::Test {
 protected:
  TempTree host_ = TempTree::FromFixtureHost("efi");
  ScopedHost setting_{host_.Path()};
};

TEST_F(BootDeviceListTest, ListsTheOptionsInTheHostsOrder) {
  const auto output = Execute("hardware bootdevice list");
  EXPECT_TRUE(output->GetErrorMessages().empty());
  auto list = std::dynamic_pointer_cast<MetaList>(output->GetRootObject());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetTemplate()->GetName(), "BootDeviceList");
  EXPECT_EQ(FieldNames(*list->GetTemplate()),
            (std::vector<std::string>{"Id", "Description", "Type", "Boot Order", "Enabled"}));
  EXPECT_EQ(RowTexts(*list), (std::vector<std::string>{
                                 "0|Linux-Firmware-Updater|hard disk|1|true",
                                 "1|Fedora|hard disk|2|true",
                                 "2|Windows Boot Manager|hard disk|3|true",
                                 "3|UEFI PXEv4 (MAC:525400123456)|network|0|false",
                                 "4|EFI Internal Shell|EFI shell|0|true",
                                 "10|Vendor Recovery|other|0|true",
                             }));
}

TEST_F(BootDeviceListTest, NoOptionsIsAnEmptyList) {
  std::filesystem::remove_all(host_.Path() / kEfivars);
  std::filesystem::create_directories(host_.Path() / kEfivars);
  const auto output = Execute("hardware bootdevice list");
  auto list = std::dynamic_pointer_cast<MetaList>(output->GetRootObject());
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->GetItems().empty());
  EXPECT_TRUE(output->GetErrorMessages().empty());
}

TEST_F(BootDeviceListTest, FailuresGiveOneMessageAndNoList) {
  host_.Write(kEfivars + "Boot0007" + kGuid, std::string("\x07\0\0\0\x01\0\0\0\x04\0A\0", 12));
  const std::vector<std::string> truncated{"Unable to list Boot Devices: Cannot read /" + kEfivars + "Boot0007" +
                                           kGuid + ": the description is cut short"};
  auto output = Execute("hardware bootdevice list");
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(), truncated);

  const TempTree bios;
  ScopedHost setting(bios.Path());
  output = Execute("hardware bootdevice list");
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{
                "Unable to list Boot Devices: This host did not start from EFI firmware (no /sys/firmware/efi)"});
}

}  // namespace
