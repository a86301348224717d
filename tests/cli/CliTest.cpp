// The built program as a user runs it, on fixture hosts.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/TempTree.h"

namespace {

using TestSupport::RunProgram;
using TestSupport::TempTree;

struct Case {
  std::vector<std::string> args;
  std::string host;  // fixture host under tests/fixtures/hosts, "" for an empty root
  std::string out;   // exact standard output
  std::string err;   // exact standard error
  int status;
};

// Names each case by its command line in test listings.
void PrintTo(const Case &each, std::ostream *out) {
  for (const std::string &arg : each.args) *out << arg << ' ';
  *out << "on " << (each.host.empty() ? "an empty host" : each.host);
}

class CliTest : public ::testing::TestWithParam<Case> {};

TEST_P(CliTest, Runs) {
  const Case &each = GetParam();
  TempTree host = each.host.empty() ? TempTree() : TempTree::FromFixtureHost(each.host);
  const auto result = RunProgram(each.args, {"RIVIVODOZ_SYSROOT=" + host.Path().string(), "RIVIVODOZ_TPM_TCTI=", "COLUMNS=80",
                                             std::string("RIVIVODOZ_PCI_IDS=") + RIVIVODOZ_FIXTURE_PCI_IDS});
  EXPECT_EQ(result.out, each.out);
  EXPECT_EQ(result.err, each.err);
  EXPECT_EQ(result.status, each.status);
}

const char kClockNamespaceHelp[] =
    "Usage: rivivodoz hardware clock {namespace}... {command} [options]\n"
    "\n"
    "Interaction with the hardware clock.\n"
    "\n"
    "Commands:\n"
    "  get  Display the current hardware clock time.\n"
    "  set  Set the hardware clock time. Any missing parameters will default to the current time.\n";

INSTANTIATE_TEST_SUITE_P(
    Clock, CliTest,
    ::testing::Values(
        Case{{"hardware", "clock", "get"}, "clock", "2026-12-04T19:30:05Z\n", "", 0},
        Case{{"--formatter", "json", "hardware", "clock", "get"}, "clock", "\"2026-12-04T19:30:05Z\"\n", "", 0},
        Case{{"hardware", "clock", "get"},
             "",
             "",
             "Unable to get current hardware clock time: Cannot open /dev/rtc0: No such file or directory\n",
             1},
        Case{{"hardware", "clock", "set", "-s", "7", "--min=8"}, "clock", "true\n", "", 0},
        // A value that does not fit its 32-bit field is refused, never cut.
        Case{{"hardware", "clock", "set", "--sec", "-1"},
             "clock",
             "",
             "rivivodoz: parameter --sec takes an integer from 0 to 4294967295, not '-1'\n",
             2},
        Case{{"hardware", "clock", "set", "--year", "4294969296"},
             "clock",
             "",
             "rivivodoz: parameter --year takes an integer from 0 to 4294967295, not '4294969296'\n",
             2},
        Case{{"hardware", "clock", "set", "-H", "0x100000007"},
             "clock",
             "",
             "rivivodoz: parameter --hour takes an integer from 0 to 4294967295, not '0x100000007'\n",
             2},
        Case{{"hardware", "clock", "set", "--year", "10000"},
             "clock",
             "",
             "Unable to set hardware clock time: Invalid year 10000 (must be 1970 to 9999)\n",
             1},
        Case{{"hardware", "clock", "set"},
             "clock",
             "",
             "You must specify one of year, month, day, hour, minute or second\n",
             1},
        Case{{"hardware", "clock", "--help"}, "", kClockNamespaceHelp, "", 0}));

const char kOneCpuList[] =
    "CPU:0\n"
    "   Id: 0\n"
    "   Package Id: 0\n"
    "   Family: 6\n"
    "   Model: 85\n"
    "   Type: 0\n"
    "   Stepping: 4\n"
    "   Brand: Intel(R) Xeon(R) Gold 6140 CPU @ 2.30GHz\n"
    "   Core Speed: 2300000000\n"
    "   Bus Speed: 100000000\n"
    "   APIC ID: 0xff\n"
    "   Node: 0\n"
    "   Microcode Revision: 0x0\n"
    "   L2 Cache Size: 1048576\n"
    "   L2 Cache Associativity: 16\n"
    "   L2 Cache Line Size: 64\n"
    "   L2 Cache CPU Count: 1\n"
    "   L3 Cache Size: 0\n"
    "   L3 Cache Associativity: 0\n"
    "   L3 Cache Line Size: 0\n"
    "   L3 Cache CPU Count: 0\n";

INSTANTIATE_TEST_SUITE_P(
    Cpu, CliTest,
    ::testing::Values(Case{{"hardware", "cpu", "list"}, "one-cpu", kOneCpuList, "", 0},
                      Case{{"hardware", "cpu", "cpuid", "get", "-c", "0"},
                           "one-cpu",
                           "Level       EAX         EBX         ECX         EDX\n"
                           "----------  ----------  ----------  ----------  ----------\n"
                           "0x00000000  0x00000016  0x756e6547  0x6c65746e  0x49656e69\n"
                           "0x00000001  0x00050654  0x00400800  0x7ffefbff  0xbfebfbff\n"
                           "0x80000000  0x80000008  0x00000000  0x00000000  0x00000000\n"
                           "0x80000001  0x00000000  0x00000000  0x00000121  0x2c100800\n"
                           "0x80000008  0x0000302e  0x00000000  0x00000000  0x00000000\n"
                           "0x8000000a  0x00000000  0x00000000  0x00000000  0x00000000\n",
                           "",
                           0},
                      Case{{"hardware", "cpu", "cpuid", "get", "-c", "-1"},
                           "one-cpu",
                           "",
                           "rivivodoz: parameter --cpu takes an integer from 0 to 4294967295, not '-1'\n",
                           2},
                      Case{{"hardware", "cpu", "cpuid", "get", "-c", "4294967296"},
                           "one-cpu",
                           "",
                           "rivivodoz: parameter --cpu takes an integer from 0 to 4294967295, not '4294967296'\n",
                           2},
                      Case{{"hardware", "cpu", "cpuid", "get", "-c", "1"},
                           "one-cpu",
                           "",
                           "Cannot get CPUID data: No online CPU has the id 1\n",
                           1},
                      // Help lists children in registration order, as "needs one of:" does.
                      Case{{"hardware", "cpu", "--help"},
                           "",
                           "Usage: rivivodoz hardware cpu {namespace}... {command} [options]\n"
                           "\n"
                           "CPU information.\n"
                           "\n"
                           "Namespaces and commands:\n"
                           "  list    List all of the CPUs on this host.\n"
                           "  cpuid   Information from the CPUID instruction for a CPU.\n"
                           "  global  Information and configuration global to all CPUs.\n",
                           "",
                           0},
                      Case{{"hardware", "cpu"},
                           "",
                           "",
                           "rivivodoz: 'hardware cpu' needs one of: list, cpuid, global\n",
                           2},
                      Case{{"hardware", "cpu", "global", "get"},
                           "16em64t-4s2c2t",
                           "CPU Packages: 4\n"
                           "CPU Cores: 8\n"
                           "CPU Threads: 16\n"
                           "Hyperthreading Active: true\n"
                           "Hyperthreading Supported: true\n"
                           "Hyperthreading Enabled: true\n"
                           "HV Support: 3\n",
                           "",
                           0},
                      Case{{"hardware", "cpu", "global", "set"},
                           "one-cpu",
                           "",
                           "rivivodoz: missing required parameter --hyperthreading for 'hardware cpu global set'\n",
                           2},
                      Case{{"hardware", "cpu", "global", "set", "-t", "no"},
                           "one-cpu",
                           "",
                           "Cannot disable hyperthreading: this kernel has no hyperthreading control "
                           "(/sys/devices/system/cpu/smt/control)\n",
                           1}));

INSTANTIATE_TEST_SUITE_P(
    MemoryPlatformSmi, CliTest,
    ::testing::Values(
        Case{{"hardware", "memory", "get"},
             "platform-32em64t-2n8c",
             "Physical Memory: 33624072192 Bytes\nReliable Memory: 0 Bytes\nNUMA Node Count: 2\n",
             "",
             0},
        Case{{"hardware", "platform", "get"},
             "platform-48amd64-4pa2n6c",
             "Platform Information\n"
             "   UUID: 0xd0 0x44 0x88 0x0 0x14 0x22 0x11 0xdf 0xb8 0x9f 0xf5 0xf 0x71 0x5b 0x14 0xe8\n"
             "   Product Name: DRACHMA\n"
             "   Vendor Name: AMD\n"
             "   Serial Number: 0123456789\n"
             "   Enclosure Serial Number: \n"
             "   BIOS Asset Tag: \n"
             "   IPMI Supported: false\n",
             "",
             0},
        Case{{"hardware", "platform", "get"},
             "",
             "",
             "Unable to query platform: Cannot open /sys/class/dmi/id: No such file or directory\n",
             1},
        Case{{"hardware", "smi", "history", "get", "-c", "0"}, "", "", "Invalid CPU ID: No CPU 0 on this host\n", 1},
        Case{{"hardware", "smi", "get"},
             "",
             "",
             "rivivodoz: missing required parameter --cpu for 'hardware smi get'\n",
             2}));

const char kVirtioNic[] =
    "0000:00:03.0\n"
    "   Address: 0000:00:03.0\n"
    "   Segment: 0x0000\n"
    "   Bus: 0x00\n"
    "   Slot: 0x03\n"
    "   Function: 0x0\n"
    "   Vendor Name: Red Hat, Inc.\n"
    "   Device Name: Virtio 1.0 network device\n"
    "   Configured Owner: Ostrel\n"
    "   Current Owner: Ostrel\n"
    "   Vendor ID: 0x1af4\n"
    "   Device ID: 0x1041\n"
    "   SubVendor ID: 0x1af4\n"
    "   SubDevice ID: 0x1041\n"
    "   Device Class: 0x0200\n"
    "   Device Class Name: Ethernet controller\n"
    "   Programming Interface: 0x00\n"
    "   Revision ID: 0x01\n"
    "   Interrupt Line: 0x00\n"
    "   IRQ: 0\n"
    "   Interrupt Vector: 0x00\n"
    "   PCI Pin: 0x00\n"
    "   Spawned Bus: 0x00\n"
    "   Flags: 0x0000\n"
    "   Module ID: 0\n"
    "   Module Name: virtio-pci\n"
    "   Chassis: 0\n"
    "   Physical Slot: -1\n"
    "   Slot Description: \n"
    "   Device Layer Bus Address: /sys/devices/pci0000:00/0000:00:03.0\n"
    "   Passthru Capable: false\n"
    "   Parent Device Address: \n"
    "   Dependent Device Address: \n"
    "   Reset Method: \n"
    "   FPT Sharable: false\n"
    "   NUMA Node: -1\n"
    "   Hardware Label: \n"
    "   Virtual Function: \n";

INSTANTIATE_TEST_SUITE_P(
    Pci, CliTest,
    ::testing::Values(Case{{"hardware", "pci", "list", "-c", "0x0200"}, "pci-virtio-6fn", kVirtioNic, "", 0},
                      Case{{"hardware", "pci", "list", "--class", "0200"},
                           "pci-virtio-6fn",
                           "",
                           "rivivodoz: parameter --class does not accept '0200': the value must match 0x[0-9a-fA-F]+\n",
                           2},
                      Case{{"hardware", "pci", "list", "--formatter", "table", "--format-param",
                            "fields:PciDevice=Address,Vendor ID,Device ID,Device Class Name,Module Name"},
                           "pci-2pa-pcidomain32bits",
                           "Address        Vendor ID  Device ID  Device Class Name          Module Name\n"
                           "-------------  ---------  ---------  -------------------------  -----------\n"
                           "0000:00:00.0   0x8086     0x1237     Host bridge                None\n"
                           "0000:00:01.0   0x8086     0x7000     ISA bridge                 None\n"
                           "0000:00:01.1   0x8086     0x7010     IDE interface              ata_piix\n"
                           "0000:00:01.2   0x8086     0x7020     USB controller             uhci_hcd\n"
                           "0000:00:01.3   0x8086     0x7113     Bridge                     piix4_smbus\n"
                           "0000:00:02.0   0x1013     0x00b8     VGA compatible controller  cirrus\n"
                           "0000:00:03.0   0x1af4     0x1000     Ethernet controller        virtio-pci\n"
                           "10000:00:00.0  0x8086     0x1237     Host bridge                None\n"
                           "10000:00:04.0  0x1af4     0x1001     SCSI storage controller    virtio-pci\n",
                           "",
                           0},
                      Case{{"hardware", "pci", "pcipassthru", "list"},
                           "pci-virtio-6fn",
                           "Device ID  Enabled\n---------  -------\n",
                           "",
                           0},
                      // No IOMMU on this machine: passthrough is refused, giving back to the host is not.
                      Case{{"hardware", "pci", "pcipassthru", "set", "-d", "0000:00:03.0", "-e", "true"},
                           "pci-virtio-6fn",
                           "",
                           "Unable to configure the PCI device: PCI function 0000:00:03.0 cannot be passed through: "
                           "no IOMMU isolates it (it has no IOMMU group)\n",
                           1},
                      Case{{"hardware", "pci", "pcipassthru", "set", "-d", "0000:00:03.0", "-e", "false"},
                           "pci-virtio-6fn",
                           "true\n",
                           "",
                           0},
                      Case{{"hardware", "pci", "pcipassthru", "set", "-d", "0000:00:03.0"},
                           "pci-virtio-6fn",
                           "",
                           "rivivodoz: missing required parameter --enable for 'hardware pci pcipassthru set'\n",
                           2},
                      Case{{"hardware", "pci", "pcipassthru", "set", "-d", "0000:00:09.0", "-e", "false"},
                           "pci-virtio-6fn",
                           "",
                           "Did not find PCI device at 0000:00:09.0\n",
                           1},
                      Case{{"hardware", "devicecomponent", "list", "--formatter", "json"}, "", "[]\n", "", 0},
                      Case{{"hardware", "dpu", "list"},
                           "pci-virtio-6fn",
                           "Device Alias  Vendor  Model  Base PCI Address  Serial Number  Firmware Version\n"
                           "------------  ------  -----  ----------------  -------------  ----------------\n",
                           "",
                           0}));

INSTANTIATE_TEST_SUITE_P(
    BootUsbPower, CliTest,
    ::testing::Values(
        Case{{"hardware", "bootdevice", "list"},
             "efi",
             "Boot Order  Id  Description                    Enabled\n"
             "----------  --  -----------------------------  -------\n"
             "1           0   Linux-Firmware-Updater         true\n"
             "2           1   Fedora                         true\n"
             "3           2   Windows Boot Manager           true\n"
             "0           3   UEFI PXEv4 (MAC:525400123456)  false\n"
             "0           4   EFI Internal Shell             true\n"
             "0           10  Vendor Recovery                true\n",
             "",
             0},
        Case{{"hardware", "bootdevice", "list"},
             "",
             "",
             "Unable to list Boot Devices: This host did not start from EFI firmware (no /sys/firmware/efi)\n",
             1},
        Case{{"hardware", "usb", "passthrough", "device", "list"},
             "usb",
             "Bus  Dev  VendorId  ProductId  Enabled  Can Connect to VM          Name\n"
             "---  ---  --------  ---------  -------  -------------------------  -----------------------\n"
             "1    4    624       249        false    no (passthrough disabled)  Keyboard/Mouse Function\n"
             "2    3    781       5567       false    no (passthrough disabled)  Cruzer Blade\n"
             "2    a    46d       c52b       true     yes                        USB Receiver\n",
             "",
             0},
        // Piped output wraps only when the command line asks for it.
        Case{{"hardware", "usb", "passthrough", "device", "list", "--format-param", "wrap-last=true"},
             "usb",
             "Bus  Dev  VendorId  ProductId  Enabled  Can Connect to VM          Name\n"
             "---  ---  --------  ---------  -------  -------------------------  -------------\n"
             "1    4    624       249        false    no (passthrough disabled)  Keyboard/Mous\n"
             "                                                                   e Function\n"
             "2    3    781       5567       false    no (passthrough disabled)  Cruzer Blade\n"
             "2    a    46d       c52b       true     yes                        USB Receiver\n",
             "",
             0},
        Case{{"hardware", "usb", "passthrough", "device", "list", "--format-param", "fields:UsbDevice=Bus,Size"},
             "usb",
             "",
             "rivivodoz: format parameter 'fields:UsbDevice' names no field 'Size' of UsbDevice (fields: Bus, Dev, "
             "VendorId, ProductId, Enabled, Can Connect to VM, Name)\n",
             2},
        // A failure prints no result and exits 1.
        Case{{"hardware", "usb", "passthrough", "device", "enable", "-d", "1:1:1d6b:2"},
             "usb",
             "",
             "Unable to enable passthrough for device 1:1:1d6b:2. Device is reserved for kernel use.\n",
             1},
        Case{{"hardware", "usb", "passthrough", "device", "disable", "--device", "1:4:624"},
             "usb",
             "",
             "Invalid Input. Please enter device string in the format Bus#:Dev#:vendorId:productId\n",
             1},
        Case{{"hardware", "usb", "passthrough", "device", "enable", "-d", "2:3:781:5567"}, "usb", "true\n", "", 0},
        Case{{"hardware", "power", "policy", "get"},
             "power-intel-pstate",
             "Id: 2\nShort Name: balanced\nName: Balanced\n",
             "",
             0},
        Case{{"hardware", "power", "policy", "choices", "list"},
             "",
             "Id  Short name   Name\n"
             "--  -----------  ----------------\n"
             "1   performance  High performance\n"
             "2   balanced     Balanced\n"
             "3   low-power    Low power\n"
             "4   custom       Custom\n",
             "",
             0},
        Case{{"hardware", "power", "policy", "set", "-s", "low-power"}, "power-acpi-cpufreq", "true\n", "", 0},
        Case{{"hardware", "power", "policy", "set"},
             "power-acpi-cpufreq",
             "",
             "Exactly one of --name, --short-name, or --id is required\n",
             1},
        // "-h" after --name is its value, not a request for help.
        Case{{"hardware", "power", "policy", "set", "--name", "-h"}, "power-acpi-cpufreq", "", "Invalid policy\n", 1}));

INSTANTIATE_TEST_SUITE_P(
    Refusals, CliTest,
    ::testing::Values(
        Case{{"hardware", "clok", "get"},
             "clock",
             "",
             "rivivodoz: unknown namespace or command 'clok' under 'hardware' (did you mean: clock?)\n",
             2},
        Case{{"hardware", "clock"}, "clock", "", "rivivodoz: 'hardware clock' needs one of: get, set\n", 2},
        Case{{"hardware", "clock", "set", "--year", "20x6"},
             "clock",
             "",
             "rivivodoz: parameter --year takes a 64-bit integer (decimal or 0x-hexadecimal), not '20x6'\n",
             2},
        Case{{"hardware", "clock", "set", "--year", "99999999999999999999"},
             "clock",
             "",
             "rivivodoz: parameter --year takes a 64-bit integer (decimal or 0x-hexadecimal), not "
             "'99999999999999999999'\n",
             2},
        Case{{"hardware", "clock", "set", "-y", "2027", "--year", "2028"},
             "clock",
             "",
             "rivivodoz: parameter --year is given more than once\n",
             2},
        Case{{"hardware", "clock", "set", "--year"}, "clock", "", "rivivodoz: parameter --year needs a value\n", 2},
        Case{{"hardware", "clock", "get", "--formatter", "yaml"},
             "clock",
             "",
             "rivivodoz: unknown formatter 'yaml' (known: csv, json, keyvalue, simple, table, xml)\n",
             2}));

const char kTagSetHelp[] =
    "Usage: rivivodoz hardware tpm tag set [options]\n"
    "\n"
    "Set the TPM's tag.\n"
    "\n"
    "Options:\n"
    "  -d, --data=<string>  The tag data to store in the TPM in hexadecimal byte encoding. Format: "
    "[0-9a-fA-F]{1,1024}. (required)\n";

// The TPM tag against a real TPM is tested with the commands; here, what needs none.
INSTANTIATE_TEST_SUITE_P(
    Security, CliTest,
    ::testing::Values(
        Case{{"hardware", "trustedboot", "get"}, "", "Tpm Present: false\nDrtm Enabled: false\n", "", 0},
        Case{{"--formatter", "json", "hardware", "trustedboot", "get"},
             "",
             "{\n  \"Tpm Present\": false,\n  \"Drtm Enabled\": false\n}\n",
             "",
             0},
        Case{{"hardware", "tpm", "tag", "get"}, "", "", "TPM2 is not available\n", 1},
        Case{{"hardware", "tpm", "tag", "set", "--data", "0xab"},
             "",
             "",
             "rivivodoz: parameter --data does not accept '0xab': the value must match [0-9a-fA-F]{1,1024}\n",
             2},
        Case{{"hardware", "tpm", "tag", "set"},
             "",
             "",
             "rivivodoz: missing required parameter --data for 'hardware tpm tag set'\n",
             2},
        Case{{"hardware", "tpm", "tag", "set", "--help"}, "", kTagSetHelp, "", 0}));

// The refused set above must not have written anything.
TEST(CliWrites, ARefusedCommandLineWritesNothing) {
  TempTree host = TempTree::FromFixtureHost("clock");
  const auto before = host.Read("dev/rtc0");
  for (const char *refused : {"--month=x", "--year=4294969296", "--sec=4294967296"}) {
    RunProgram({"hardware", "clock", "set", "--year", "2027", refused}, {"RIVIVODOZ_SYSROOT=" + host.Path().string()});
    EXPECT_EQ(host.Read("dev/rtc0"), before) << refused;
  }
  const auto set =
      RunProgram({"hardware", "clock", "set", "--year", "2027"}, {"RIVIVODOZ_SYSROOT=" + host.Path().string()});
  EXPECT_EQ(set.status, 0);
  EXPECT_EQ(host.Read("dev/rtc0"), "2027 12 4 19 30 5\n");
}

TEST(CliOutput, AWriteErrorOnStandardOutputFailsTheRun) {
  TempTree host = TempTree::FromFixtureHost("clock");
  const auto result = TestSupport::RunCommand({"sh", "-c", "exec \"$0\" hardware clock get >/dev/full", RIVIVODOZ_PROGRAM},
                                              {"RIVIVODOZ_SYSROOT=" + host.Path().string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "rivivodoz: write error: No space left on device\n");
}

// A value long enough to exhaust a recursive matcher's stack is refused cleanly.
TEST(CliInput, AHugeValueIsRefusedNotACrash) {
  const auto result = RunProgram({"hardware", "pci", "list", "--class", "0x" + std::string(40000, '0')},
                                 {std::string("RIVIVODOZ_PCI_IDS=") + RIVIVODOZ_FIXTURE_PCI_IDS});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "rivivodoz: parameter --class takes at most 4096 bytes, not a value of 40002 bytes\n");
  EXPECT_EQ(result.out, "");
}

TEST(CliPlugins, ABrokenPluginIsNamedAndTheOthersStillLoad) {
  TempTree plugins;
  plugins.Write("libbroken.so", "not an object file");
  const std::string realFolder = std::filesystem::path(RIVIVODOZ_PLUGIN).parent_path().string();
  const auto result = RunProgram({"hardware", "clock", "--help"},
                                 {"RIVIVODOZ_PLUGIN_PATH=" + plugins.Path().string() + ":" + realFolder});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kClockNamespaceHelp);
  EXPECT_NE(result.err.find("rivivodoz: cannot load plug-in " + (plugins.Path() / "libbroken.so").string() + ": "),
            std::string::npos)
      << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
}

}  // namespace
