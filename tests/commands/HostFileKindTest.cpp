// The commands on hosts where a FIFO stands in place of a file they read or
// write: each ends at once with an error naming the file, instead of waiting
// for a writer that never comes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/Plugin.h"
#include "support/TempTree.h"
#include "support/Watchdog.h"

namespace {

using TestSupport::ScopedHost;
using TestSupport::TempTree;

// One command run on one fixture host, with one of its input files swapped for a FIFO.
struct Case {
  const char *host;
  const char *file;  // replaced by a FIFO
  const char *command;
  // Parameters are needed only by the set commands, which must get as far as touching the file.
  TestSupport::Parameters parameters;
  const char *refusal;  // the end of the error message
};

TEST(HostFileKind, AFifoInPlaceOfAHostFileEndsTheCommandWithAnError) {
  // The watchdog lives across all the cases, so a command that opens a FIFO and blocks cannot
  // stall the suite.
  const TestSupport::Watchdog watchdog(60);
  const Case cases[] = {
      {"one-cpu", "proc/cpuinfo", "hardware cpu list", {}, "/proc/cpuinfo: not a regular file"},
      {"platform-32em64t-2n8c", "proc/meminfo", "hardware memory get", {}, "/proc/meminfo: not a regular file"},
      {"platform-32em64t-2n8c",
       "sys/class/dmi/id/product_name",
       "hardware platform get",
       {},
       "/sys/class/dmi/id/product_name: not a regular file"},
      {"efi",
       "sys/firmware/efi/efivars/Boot0001-8be4df61-93ca-11d2-aa0d-00e098032b8c",
       "hardware bootdevice list",
       {},
       "/sys/firmware/efi/efivars/Boot0001-8be4df61-93ca-11d2-aa0d-00e098032b8c: not a regular file"},
      {"power-acpi-cpufreq",
       "sys/devices/system/cpu/cpufreq/policy0/scaling_governor",
       "hardware power policy get",
       {},
       "/sys/devices/system/cpu/cpufreq/policy0/scaling_governor: not a regular file"},
      {"offline-cpu0-node0",
       "sys/devices/system/cpu/smt/control",
       "hardware cpu global set",
       {{"hyperthreading", "false"}},
       "/sys/devices/system/cpu/smt/control: not a regular file"},
      {"pci-32em64t-2n8c",
       "sys/devices/pci0000:00/0000:00:00.0/config",
       "hardware pci list",
       {},
       "/sys/bus/pci/devices/0000:00:00.0/config: not a regular file"},
      {"clock", "dev/rtc0", "hardware clock get", {}, "/dev/rtc0: not a character device"},
      {"clock", "dev/rtc0", "hardware clock set", {{"hour", "7"}}, "/dev/rtc0: not a character device"},
  };
  // Each case builds a fresh copy of its fixture host, so a FIFO made for one case never reaches
  // another.
  for (const Case &each : cases) {
    SCOPED_TRACE(std::string(each.command) + " with a FIFO at " + each.file);
    const TempTree host = TempTree::FromFixtureHost(each.host);
    const std::filesystem::path fifo = host.Path() / each.file;
    // remove returns true only if the file existed. A fixture without that file therefore fails
    // here, instead of passing without testing anything.
    ASSERT_TRUE(std::filesystem::remove(fifo));
    // Mode 0644; mkfifo returns 0 on success.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The host is pointed at only after the FIFO exists, so the command sees it from its first
    // read.
    const ScopedHost root(host.Path());

    const auto output = TestSupport::Execute(each.command, each.parameters);
    EXPECT_EQ(output->GetRootObject(), nullptr);
    const std::vector<std::string> &errors = output->GetErrorMessages();
    ASSERT_EQ(errors.size(), 1u);
    // ends_with because each command puts its own prefix before the file's name. For the pci case
    // the FIFO sits under sys/devices, but the message names the /sys/bus/pci/devices path the
    // command reads through.
    EXPECT_TRUE(errors[0].ends_with(each.refusal)) << errors[0];
  }
}

}  // namespace
