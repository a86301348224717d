// hardware bootdevice list and set.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

// Paths are relative so they can be joined to the temporary host root; each variable file is named
// as its name followed by kGuid.
const std::string kEfivars = "sys/firmware/efi/efivars/";
const std::string kGuid = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";

class BootDeviceListTest : public ::testing::Test {
 protected:
  // host_ is declared before setting_ because members start in declaration order and setting_
  // reads host_.Path().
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
            (std::vector<std::string>{"Id", "Description", "Type", "Boot Order", "Enabled", "Next Boot"}));
  // Options 3, 4 and 10 show Boot Order 0 because the fixture's BootOrder names only 0, 1 and 2.
  // Ids print in decimal, so the option written 000A elsewhere shows as 10.
  EXPECT_EQ(RowTexts(*list), (std::vector<std::string>{
                                 "0|Linux-Firmware-Updater|hard disk|1|true|false",
                                 "1|Fedora|hard disk|2|true|false",
                                 "2|Windows Boot Manager|hard disk|3|true|false",
                                 "3|UEFI PXEv4 (MAC:525400123456)|network|0|false|false",
                                 "4|EFI Internal Shell|EFI shell|0|true|false",
                                 "10|Vendor Recovery|other|0|true|false",
                             }));
}

TEST_F(BootDeviceListTest, NoOptionsIsAnEmptyList) {
  // Emptying efivars while keeping the directory leaves a host that is still EFI but has no
  // options, which must give an empty list rather than an error.
  std::filesystem::remove_all(host_.Path() / kEfivars);
  std::filesystem::create_directories(host_.Path() / kEfivars);
  const auto output = Execute("hardware bootdevice list");
  auto list = std::dynamic_pointer_cast<MetaList>(output->GetRootObject());
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->GetItems().empty());
  EXPECT_TRUE(output->GetErrorMessages().empty());
}

TEST_F(BootDeviceListTest, FailuresGiveOneMessageAndNoList) {
  // One malformed option fails the whole command: no list is returned, only the single message
  // naming that file.
  host_.Write(kEfivars + "Boot0007" + kGuid, std::string("\x07\0\0\0\x01\0\0\0\x04\0A\0", 12));
  const std::vector<std::string> truncated{"Unable to list Boot Devices: Cannot read /" + kEfivars + "Boot0007" +
                                           kGuid + ": the description is cut short"};
  auto output = Execute("hardware bootdevice list");
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(), truncated);

  // A fresh empty tree has no sys/firmware/efi, and this inner setting points the commands at it
  // for the rest of the test.
  const TempTree bios;
  ScopedHost setting(bios.Path());
  output = Execute("hardware bootdevice list");
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{
                "Unable to list Boot Devices: This host did not start from EFI firmware (no /sys/firmware/efi)"});
}

// BootOrder or BootNext as efivarfs holds it: attributes 7, then the
// numbers, little-endian.
std::string Variable(const std::vector<std::uint16_t> &numbers) {
  // The length 4 is needed because the literal holds embedded zero bytes and would otherwise end
  // at the first one.
  std::string file("\x07\0\0\0", 4);
  for (const std::uint16_t number : numbers) {
    // Low byte first, then high byte: Variable({0xa}) is the four attribute bytes followed by 0x0a
    // and 0x00, six bytes in all.
    file.push_back(static_cast<char>(number & 0xff));
    file.push_back(static_cast<char>(number >> 8));
  }
  return file;
}

// Deriving from the list fixture gives set and list the same EFI host to work on.
class BootDeviceSetTest : public BootDeviceListTest {
 protected:
  const std::string order_ = kEfivars + "BootOrder" + kGuid;
  const std::string next_ = kEfivars + "BootNext" + kGuid;

  // Errors and refusal are kept in members for later checks. The result is true only when the root
  // is a MetaBool holding true and no error was reported; a missing or other root makes the cast
  // null and gives false.
  bool Set(const TestSupport::Parameters &parameters) {
    const auto output = Execute("hardware bootdevice set", parameters);
    errors_ = output->GetErrorMessages();
    refused_ = output->IsRefused();
    const auto result = std::dynamic_pointer_cast<MetaBool>(output->GetRootObject());
    return result && result->GetValue() && errors_.empty();
  }

  // "Id:Boot Order:Next Boot" of each option, as bootdevice list shows them.
  std::vector<std::string> Places() {
    std::vector<std::string> places;
    const auto list = std::dynamic_pointer_cast<MetaList>(Execute("hardware bootdevice list")->GetRootObject());
    for (const std::string &row : RowTexts(*list)) {
      std::vector<std::string> fields;  // Id|Description|Type|Boot Order|Enabled|Next Boot
      // Looping while at <= size still takes an empty last field. When no '|' remains, bar is
      // clamped to the row's end, so the last field runs to the end of the row.
      for (std::size_t at = 0, bar; at <= row.size(); at = bar + 1) {
        bar = std::min(row.find('|', at), row.size());
        fields.push_back(row.substr(at, bar - at));
      }
      // For example, "1|Fedora|hard disk|2|true|false" becomes "1:2:false".
      places.push_back(fields[0] + ":" + fields[3] + ":" + fields[5]);
    }
    return places;
  }

  std::vector<std::string> errors_;
  bool refused_ = false;
};

TEST_F(BootDeviceSetTest, WritesTheOrderTheListThenShows) {
  // The ids are given as lowercase hex; afterwards the list shows positions 1 to 6 in exactly this
  // order.
  ASSERT_TRUE(Set({{"order", "000a,0004,0003,0002,0001,0000"}}));
  EXPECT_EQ(host_.Read(order_), Variable({0xa, 4, 3, 2, 1, 0}));
  EXPECT_EQ(Places(),
            (std::vector<std::string>{"10:1:false", "4:2:false", "3:3:false", "2:4:false", "1:5:false", "0:6:false"}));

  // A shorter order replaces the longer one whole.
  ASSERT_TRUE(Set({{"order", "0001"}, {"partial", "true"}}));
  EXPECT_EQ(host_.Read(order_), Variable({1}));
}

TEST_F(BootDeviceSetTest, NextBootIsWrittenAndCleared) {
  // Uppercase hex is accepted too. Only option 10 then shows Next Boot true, and the order is
  // unchanged from the fixture.
  ASSERT_TRUE(Set({{"next", "000A"}}));
  EXPECT_EQ(host_.Read(next_), Variable({0xa}));
  EXPECT_EQ(Places(),
            (std::vector<std::string>{"0:1:false", "1:2:false", "2:3:false", "3:0:false", "4:0:false", "10:0:true"}));
  ASSERT_TRUE(Set({{"clear-next", "true"}}));
  // Clearing removes the variable file rather than writing it empty.
  EXPECT_FALSE(std::filesystem::exists(host_.Path() / next_));
  EXPECT_EQ(Places()[5], "10:0:false");
  // Clearing what is not there is no fault; setting makes the variable anew.
  ASSERT_TRUE(Set({{"clear-next", "true"}}));
  // Order and next boot can be given in one call, and both variables are written.
  ASSERT_TRUE(Set({{"order", "0004,000A,0000,0001,0002,0003"}, {"next", "0004"}}));
  EXPECT_EQ(host_.Read(next_), Variable({4}));
  EXPECT_EQ(host_.Read(order_), Variable({4, 0xa, 0, 1, 2, 3}));
}

TEST_F(BootDeviceSetTest, RefusalsLeaveTheVariablesAlone) {
  struct Case {
    TestSupport::Parameters given;
    std::string message;
    // True marks argument errors, which IsRefused reports and which carry no "Unable to set"
    // prefix; the other cases are checked against the host's options.
    bool commandLineRefused = false;
  };
  const std::string prefix = "Unable to set the boot order: ";
  const Case cases[] = {
      {{{"order", "0000,0001,0002"}},
       prefix + "The order leaves out boot options 0003, 0004, 000A, which firmware may delete when they are missing "
                "from the order; name them too, or pass --partial"},
      {{{"order", "0000,0001,0002,0003,0004,000A,0007"}},
       prefix + "There is no boot option 0007 (see: rivivodoz hardware bootdevice list)"},
      {{{"order", "0000,0001,0002,0003,0004,000A,0001"}}, prefix + "Boot option 0001 is named twice in the order"},
      {{{"order", "0000,1,0002"}},
       prefix + "Invalid boot option id \"1\"; expected 4 hexadecimal digits, as 0003 (see: rivivodoz hardware "
                "bootdevice list)"},
      {{{"order", "0000,000g"}},
       prefix + "Invalid boot option id \"000g\"; expected 4 hexadecimal digits, as 0003 "
                "(see: rivivodoz hardware bootdevice list)"},
      {{{"order", "0000,"}},
       prefix + "Invalid boot option id \"\"; expected 4 hexadecimal digits, as 0003 (see: "
                "rivivodoz hardware bootdevice list)"},
      {{{"next", "0005"}}, prefix + "There is no boot option 0005 (see: rivivodoz hardware bootdevice list)"},
      // The order is checked whole before the next boot is written.
      {{{"next", "0004"}, {"order", "0004"}},
       prefix + "The order leaves out boot options 0000, 0001, 0002, 0003, 000A, which firmware may delete when "
                "they are missing from the order; name them too, or pass --partial"},
      {{}, "You must specify --order, --next or --clear-next", true},
      {{{"next", "0004"}, {"clear-next", "true"}}, "--next and --clear-next cannot be given together", true},
      {{{"next", "0004,0003"}}, "--next names one boot option", true},
      {{{"partial", "true"}, {"next", "0004"}}, "--partial applies to --order only", true},
  };
  // BootNext is preset to 2 so each case can show that it was left untouched; BootOrder starts as
  // the fixture's 0, 1, 2.
  host_.Write(next_, Variable({2}));
  for (const Case &each : cases) {
    SCOPED_TRACE(each.message);
    EXPECT_FALSE(Set(each.given));
    EXPECT_EQ(errors_, std::vector<std::string>{each.message});
    EXPECT_EQ(refused_, each.commandLineRefused);
    // After each refusal, both files must read byte for byte as before.
    EXPECT_EQ(host_.Read(order_), Variable({0, 1, 2}));
    EXPECT_EQ(host_.Read(next_), Variable({2}));
  }
}

TEST_F(BootDeviceSetTest, TheOrderIsPutBackWhenTheNextBootCannotBeWritten) {
  std::filesystem::remove(host_.Path() / next_);
  // Replacing BootNext with a directory makes writing it fail after the order has passed every
  // check.
  std::filesystem::create_directory(host_.Path() / next_);
  EXPECT_FALSE(Set({{"order", "000A,0004,0003,0002,0001,0000"}, {"next", "0003"}}));
  EXPECT_EQ(errors_,
            std::vector<std::string>{"Unable to set the boot order: Cannot open /" + next_ + ": Is a directory"});
  // BootOrder must read as before, so the order written first has been rolled back.
  EXPECT_EQ(host_.Read(order_), Variable({0, 1, 2}));

  // An order the host had none of is taken away again.
  std::filesystem::remove(host_.Path() / order_);
  EXPECT_FALSE(Set({{"order", "000A,0004,0003,0002,0001,0000"}, {"next", "0003"}}));
  // When the host had no BootOrder beforehand, the failure leaves none behind.
  EXPECT_FALSE(std::filesystem::exists(host_.Path() / order_));
}

}  // namespace
