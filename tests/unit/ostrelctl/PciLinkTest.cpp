// The link and error-report attributes of PCI Express functions: the rate and
// counter texts, and what the reader makes of absent and unfit files.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostRoot.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/pci/PciLink.h"
#include "support/HalvoMessage.h"
#include "support/PciTree.h"
#include "support/TempTree.h"

namespace {

using OstrelCtl::Hardware::ParseAerCounters;
using OstrelCtl::Hardware::ParseLinkSpeed;
using OstrelCtl::Hardware::ReadPciLinkHealth;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

// Each text the reader accepts becomes a rate in megatransfers per second, as "8.0 GT/s PCIe"
// gives 8000. The PCIe suffix may be missing, but the blank before "GT/s" may not. A trailing
// word, a sign, an overflowing number, or "2.5625 GT/s" (2562.5, not a whole count) all give no
// value.
TEST(ParseLinkSpeed, TakesTheKernelsRatesOldAndNew) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> megaTransfers;
  };
  const Case cases[] = {
      {"2.5 GT/s PCIe", 2500},           {"8.0 GT/s PCIe", 8000},
      {"64.0 GT/s PCIe", 64000},         {"5 GT/s", 5000},  // kernels before the PCIe suffix
      {"Unknown", std::nullopt},         {"33 MHz PCI", std::nullopt},
      {"8.0 GT/s PCIe x", std::nullopt}, {"8.0GT/s", std::nullopt},
      {" GT/s", std::nullopt},           {"2.5625 GT/s", std::nullopt},
      {"-8 GT/s", std::nullopt},         {"99999999999 GT/s", std::nullopt},
  };
  for (const Case &each : cases) EXPECT_EQ(ParseLinkSpeed(each.text), each.megaTransfers) << each.text;
}

// A total is given only when the asked-for total is the last line. Every earlier line must be one
// name, one blank and a non-negative count. INT64_MAX still fits, while 2^63 and 2^64 give no
// value, as does a trailing NUL byte.
TEST(ParseAerCounters, GivesTheTotalOfAWellFormedFileOnly) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> total;
  };
  const Case cases[] = {
      {"RxErr 2\nBadTLP 1\nTOTAL_ERR_COR 3", 3},
      {"TOTAL_ERR_COR 0", 0},
      {"TOTAL_ERR_COR 9223372036854775807", INT64_MAX},
      {"RxErr 2\nBadTLP 1", std::nullopt},                   // no total
      {"TOTAL_ERR_FATAL 1", std::nullopt},                   // another file's total
      {"TOTAL_ERR_COR 3\nRxErr 3", std::nullopt},            // a line after the total
      {"RxErr 2\n\nTOTAL_ERR_COR 2", std::nullopt},          // an empty line
      {"RxErr  2\nTOTAL_ERR_COR 2", std::nullopt},           // two blanks
      {"Rx-Err 2\nTOTAL_ERR_COR 2", std::nullopt},           // not a counter's name
      {"RxErr -1\nTOTAL_ERR_COR 2", std::nullopt},           // a negative count
      {"TOTAL_ERR_COR 9223372036854775808", std::nullopt},   // beyond 63 bits
      {"TOTAL_ERR_COR 18446744073709551616", std::nullopt},  // beyond 64 bits
      {"TOTAL_ERR_COR", std::nullopt},
      {"", std::nullopt},
      {std::string("TOTAL_ERR_COR 1\0", 16), std::nullopt},
  };
  // PrintToString makes the newlines and the NUL byte visible in a failure message.
  for (const Case &each : cases)
    EXPECT_EQ(ParseAerCounters(each.text, "TOTAL_ERR_COR"), each.total) << ::testing::PrintToString(each.text);
}

// Each test gets its own copy of the fixture host. The members are initialised in declaration
// order, so host_ must come before folder_ and root_, which both use it. root_ points
// HostRoot::Current at the copy for the test's lifetime.
class PciLinkReadTest : public ::testing::Test {
 protected:
  // Overwrites one attribute of function 0000:00:1c.0 in the copied tree, replacing the fixture's
  // text.
  void Write(const std::string &name, const std::string &text) { std::ofstream(host_.Path() / folder_ / name) << text; }
  OstrelCtl::Hardware::PciLinkHealth Read() {
    return ReadPciLinkHealth(OstrelCtl::Util::HostRoot::Current(), "0000:00:1c.0");
  }

  TempTree host_ = TempTree::FromFixtureHost("pci-link-aer");
  std::filesystem::path folder_ = TestSupport::PciFunctionFolder(host_, "0000:00:1c.0");
  ScopedHost root_{host_.Path()};
};

TEST_F(PciLinkReadTest, UnknownAndEmptyValuesAreAbsentNotZero) {
  Write("current_link_speed", "Unknown\n");
  Write("max_link_speed", "Unknown speed\n");
  Write("current_link_width", "");
  Write("aer_rootport_total_err_fatal", "\n");
  const auto link = Read();
  EXPECT_EQ(link.currentSpeed, std::nullopt);
  EXPECT_EQ(link.maxSpeed, std::nullopt);
  EXPECT_EQ(link.currentWidth, std::nullopt);
  // max_link_width is left as the fixture has it, so it still reads as 4. Without a current width,
  // Degraded stays false.
  EXPECT_EQ(link.maxWidth, 4u);
  EXPECT_FALSE(link.Degraded());
  EXPECT_EQ(link.rootPortFatalErrors, std::nullopt);
  // The non-fatal root-port count is untouched fixture data, so an emptied neighbouring file does
  // not disturb it.
  EXPECT_EQ(link.rootPortNonFatalErrors, 2);
}

TEST_F(PciLinkReadTest, AFunctionWithoutLinkRegistersHasNoWidths) {
  // As the kernel shows a function integrated in the root complex.
  Write("current_link_speed", "Unknown\n");
  Write("max_link_speed", "Unknown\n");
  // Both a width of 0 and a width of 255 are read as absent, not as numbers.
  Write("current_link_width", "0\n");
  Write("max_link_width", "255\n");
  const auto link = Read();
  EXPECT_EQ(link.currentWidth, std::nullopt);
  EXPECT_EQ(link.maxWidth, std::nullopt);
  EXPECT_FALSE(link.Degraded());
}

TEST_F(PciLinkReadTest, TextTheKernelDoesNotWriteIsRefusedNamingTheFile) {
  struct Case {
    const char *file;
    const char *text;
  };
  const Case cases[] = {
      {"current_link_speed", "fast\n"},
      {"max_link_width", "x4\n"},
      {"aer_dev_fatal", "MalfTLP 1\n"},
      {"aer_rootport_total_err_cor", "1 2\n"},
  };
  // Each case takes a fresh tree and its own ScopedHost, so one bad file cannot leak into the next
  // case. The message names the path as under /sys rather than the temporary tree. It quotes the
  // text as AttributeValue renders it.
  for (const Case &each : cases) {
    const TempTree host = TempTree::FromFixtureHost("pci-link-aer");
    std::ofstream(host.Path() / folder_ / each.file) << each.text;
    ScopedHost root(host.Path());
    EXPECT_EQ(TestSupport::HalvoMessageOf([&] { Read(); }),
              std::string("Cannot read /sys/bus/pci/devices/0000:00:1c.0/") + each.file + ": unexpected content \"" +
                  std::string(OstrelCtl::Util::AttributeValue(each.text)) + "\"");
  }
}

TEST(PciLinkHealth, DegradedOnlyWhenAnUpLinkIsNarrowerThanItCanBe) {
  struct Case {
    std::optional<std::uint32_t> current, max;
    bool degraded;
  };
  // A link is degraded only when both widths are known and the current one is nonzero and smaller.
  // So 2 of 4 is degraded, but 0 of 4, or either width missing, is not.
  const Case cases[] = {
      {2, 4, true}, {4, 4, false}, {0, 4, false}, {std::nullopt, 4, false}, {2, std::nullopt, false},
  };
  for (const Case &each : cases) {
    OstrelCtl::Hardware::PciLinkHealth link;
    link.currentWidth = each.current;
    link.maxWidth = each.max;
    // value_or(99) is only there to print an absent width in a failure message.
    EXPECT_EQ(link.Degraded(), each.degraded) << each.current.value_or(99) << " of " << each.max.value_or(99);
  }
}

}  // namespace
