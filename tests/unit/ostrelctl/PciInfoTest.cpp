// The PCI functions of a host: addresses, names, the walk of hand-made and
// captured trees, and the passthrough configuration.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostRoot.h"
#include "ostrelctl/PciInfo.h"
#include "ostrelctl/pci/PciDeviceImpl.h"
#include "ostrelctl/pci/PciIds.h"
#include "ostrelctl/pci/PciInfoImpl.h"
#include "support/HalvoMessage.h"
#include "support/PciTree.h"
#include "support/TempTree.h"
#include "support/Watchdog.h"

namespace {

using Halvo::Hardware::PciDevice;
using OstrelCtl::Hardware::PciDeviceImpl;
using OstrelCtl::Hardware::PciIds;
using OstrelCtl::Hardware::PciInfoImpl;
using TestSupport::PciFunction;
using TestSupport::ScopedEnv;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

// Accepts dddd:bb:ss.f, or bb:ss.f when the segment is optional, with exactly four, two and two
// hex digits and one function digit. The slot is at most 0x1f and the function at most 7. Any
// extra character, sign, path part or other separator refuses the whole text.
TEST(ParsePciString, AcceptsOnlyTheTwoAddressFormsWithinTheirRanges) {
  struct Case {
    std::string text;
    bool segmentOptional;
    bool accepted;
    unsigned segment = 0, bus = 0, slot = 0, function = 0;
  };
  const Case cases[] = {
      {"0000:0a:00.1", true, true, 0, 0x0a, 0, 1},
      {"FFFF:Ff:1f.7", false, true, 0xffff, 0xff, 0x1f, 7},
      {"0a:00.1", true, true, 0, 0x0a, 0, 1},
      {"0a:00.1", false, false},
      {"0000:0a:20.0", true, false},  // device above 0x1f
      {"0000:0a:00.8", true, false},  // function above 7
      {"10000:0a:00.1", true, false},
      {"000:0a:00.1", true, false},
      {"0000:a:00.1", true, false},
      {"0000:0a:00.1 ", true, false},
      {"+000:0a:00.1", true, false},
      {"0000:0a:00.1/../../x", true, false},
      {"../0000:0a:00.1", true, false},
      {"0000-0a:00.1", true, false},
      {"xyz", true, false},
      {"", true, false},
  };
  for (const Case &each : cases) {
    // The outputs start on values no case expects, so an accepted short form must write segment 0
    // itself rather than leave the field alone.
    std::uint16_t segment = 0xbeef;
    std::uint8_t bus = 0xee, slot = 0xee, function = 0xee;
    EXPECT_EQ(PciDevice::ParsePciString(each.text, each.segmentOptional, &segment, &bus, &slot, &function),
              each.accepted)
        << each.text;
    if (!each.accepted) continue;
    EXPECT_EQ(segment, each.segment) << each.text;
    EXPECT_EQ(bus, each.bus) << each.text;
    EXPECT_EQ(slot, each.slot) << each.text;
    EXPECT_EQ(function, each.function) << each.text;
  }
}

// The id database that path names, as the setting would give it.
std::unique_ptr<OstrelCtl::Util::MappedFile> Database(const std::string &path) {
  // setting lives only through this call, so the variable names the path just while MapToolData
  // reads it.
  const TestSupport::ScopedEnv setting("RIVIVODOZ_PCI_IDS", path);
  return OstrelCtl::Util::MapToolData("RIVIVODOZ_PCI_IDS", {});
}

TEST(PciIds, NamesVendorsDevicesAndClasses) {
  // Names come from the fixture database; an id it lacks gives an empty name, not an error.
  const PciIds ids(Database(RIVIVODOZ_FIXTURE_PCI_IDS));
  EXPECT_EQ(ids.VendorName(0x8086), "Intel Corporation");
  EXPECT_EQ(ids.DeviceName(0x8086, 0x1521), "I350 Gigabit Network Connection");
  EXPECT_EQ(ids.DeviceName(0x1af4, 0x1041), "Virtio 1.0 network device");
  EXPECT_EQ(ids.DeviceName(0x8086, 0xffff), "");  // a device the database does not list
  EXPECT_EQ(ids.VendorName(0x0001), "");
  EXPECT_EQ(ids.DeviceName(0x0001, 0x1521), "");
  EXPECT_EQ(ids.ClassName(0x0200), "Ethernet controller");
  EXPECT_EQ(ids.ClassName(0x0c03), "USB controller");
  EXPECT_EQ(ids.ClassName(0x02ee), "Network controller");  // an unknown subclass: its base class
  EXPECT_EQ(ids.ClassName(0xfe00), "");

  // A database path that does not exist gives empty names everywhere rather than an error.
  const PciIds none(Database("/nonexistent/pci.ids"));
  EXPECT_EQ(none.VendorName(0x8086), "");
  EXPECT_EQ(none.ClassName(0x0200), "");
}

TEST(PciIds, ADatabaseThatIsNoRegularFileOrTooLargeIsRefused) {
  // Opening a FIFO for reading blocks while it has no writer, so the test runs under a Watchdog
  // and expects the FIFO to be refused as no regular file.
  const TestSupport::Watchdog watchdog(20);
  const TempTree folder;
  const std::string fifo = (folder.Path() / "fifo.ids").string(), large = (folder.Path() / "large.ids").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  folder.Write("large.ids", "");
  // One byte over kMaxTextSize is enough for the file to be refused as too large.
  std::filesystem::resize_file(large, OstrelCtl::Util::kMaxTextSize + 1);
  EXPECT_EQ(TestSupport::HalvoMessageOf([&] { Database(fifo); }), "Cannot read " + fifo + ": not a regular file");
  EXPECT_EQ(TestSupport::HalvoMessageOf([&] { Database(large); }), "Cannot read " + large + ": larger than 32 MiB");
}

class PciHostTest : public ::testing::Test {
 protected:
  // A root port with an SR-IOV network card behind it: the physical function
  // bound to its driver, virtual function 1 bound to vfio-pci.
  void SetUp() override {
    // Header type 0x81 sets the multifunction bit over a bridge header, which is why the port's
    // flags below are bridge plus multifunction. Secondary bus 3 holds the functions behind it.
    PciFunction port{.address = "0000:00:03.0",
                     .deviceClass = 0x0604,
                     .headerType = 0x81,
                     .secondaryBus = 3,
                     .subVendor = 0x1028,
                     .subDevice = 0x0755};
    port.driver = "pcieport";
    TestSupport::AddPciFunction(host_, port);
    PciFunction pf{.address = "0000:03:00.0", .parent = "0000:00:03.0", .subVendor = 0x1028, .subDevice = 0x1f72};
    pf.interruptPin = 1;
    pf.interruptLine = 0x0b;
    pf.irq = 300;
    pf.driver = "ixgbe";
    pf.module = "ixgbe";
    pf.iommuGroup = 17;
    pf.resetMethod = "flr bus";
    pf.numaNode = 1;
    pf.label = "Integrated NIC 1";
    pf.interface = "eno1";
    TestSupport::AddPciFunction(host_, pf);
    PciFunction vf{.address = "0000:03:10.1", .parent = "0000:00:03.0", .device = 0x10ed, .virtualHeader = true};
    vf.driver = "vfio-pci";
    vf.module = "vfio_pci";
    vf.iommuGroup = 40;
    vf.resetMethod = "flr";
    TestSupport::AddPciFunction(host_, vf);
    // Links the virtual function to the physical one as VF 1, with 2 of 63 enabled; these numbers
    // reappear in both GetVirtualFunction texts.
    TestSupport::AddVirtualFunction(host_, "0000:03:00.0", "0000:03:10.1", 1, 2, 63);
    // The slot address carries no function, so slot 4 covers the functions at 0000:03:00, the
    // physical function among them.
    host_.Write("sys/bus/pci/slots/4/address", "0000:03:00\n");
    // vfio_pci comes first and ixgbe second in this list, and pcieport is absent from it.
    host_.Write("proc/modules",
                "vfio_pci 16384 0 - Live 0x0\nixgbe 393216 0 - Live 0x0\nmdio 16384 1 ixgbe, Live 0x0\n");
  }

  // Each Walk builds fresh devices from the tree as it stands at that moment.
  std::vector<std::unique_ptr<PciDevice>> Walk() { return PciInfoImpl().GetAllPciDevices(); }

  TempTree host_;
  ScopedHost root_{host_.Path()};
  ScopedEnv ids_{"RIVIVODOZ_PCI_IDS", RIVIVODOZ_FIXTURE_PCI_IDS};
};

// Order is by address, so the port on bus 0 comes before both functions on bus 3. Slot 0x10 and
// function 1 are split out of 03:10.1.
TEST_F(PciHostTest, WalksTheFunctionsInAddressOrder) {
  const auto devices = Walk();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0]->GetAddress(), "0000:00:03.0");
  EXPECT_EQ(devices[1]->GetAddress(), "0000:03:00.0");
  EXPECT_EQ(devices[2]->GetAddress(), "0000:03:10.1");
  EXPECT_EQ(devices[2]->GetSlot(), 0x10);
  EXPECT_EQ(devices[2]->GetFunction(), 1);
}

TEST_F(PciHostTest, ReadsIdentityInterruptsDriverAndPlacement) {
  const auto devices = Walk();
  const PciDevice &pf = *devices[1];
  EXPECT_EQ(pf.GetVendorId(), 0x8086);
  EXPECT_EQ(pf.GetDeviceId(), 0x10fb);
  EXPECT_EQ(pf.GetSubVendorId(), 0x1028);
  EXPECT_EQ(pf.GetSubDeviceId(), 0x1f72);
  EXPECT_EQ(pf.GetVendor(), "Intel Corporation");
  EXPECT_EQ(pf.GetDeviceName(), "82599ES 10-Gigabit SFI/SFP+ Network Connection");
  EXPECT_EQ(pf.GetDeviceClass(), 0x0200);
  EXPECT_EQ(pf.GetDeviceClassName(), "Ethernet controller");
  EXPECT_EQ(pf.GetRevision(), 1);
  EXPECT_EQ(pf.GetInterruptLine(), 0x0b);
  EXPECT_EQ(pf.GetInterruptPin(), 1);
  EXPECT_EQ(pf.GetIrq(), 300u);           // beyond 8 bits, kept whole
  EXPECT_EQ(pf.GetInterruptVector(), 0);  // only root's debugfs tells
  EXPECT_EQ(pf.GetModuleName(), "ixgbe");
  EXPECT_EQ(pf.GetModuleId(), 2u);  // the second module loaded
  EXPECT_EQ(pf.GetNumaNode(), 1);
  EXPECT_EQ(pf.GetHardwareLabel(), "Integrated NIC 1");
  EXPECT_EQ(pf.GetName(), "eno1");
  // Slot 4 comes from the slot folder whose address matches bus 03, device 00; the description is
  // that folder's name.
  EXPECT_EQ(pf.GetPhysicalSlot(), 4);
  EXPECT_EQ(pf.GetSlotDescription(), "4");
  EXPECT_EQ(pf.GetResetMethod(), "flr bus");
  // The path follows the bridge chain: the root bus, then the port, then the function.
  EXPECT_EQ(pf.GetDeviceLayerBusAddress(), "/sys/devices/pci0000:00/0000:00:03.0/0000:03:00.0");
  EXPECT_EQ(pf.GetFlags(), Halvo::Hardware::kPciFlagPhysicalFunction);
  EXPECT_EQ(pf.GetVirtualFunction(), "PF with 2 of 63 VFs enabled");

  const PciDevice &port = *devices[0];
  EXPECT_EQ(port.GetSpawnedBus(), 3);
  // A bridge's header has no subsystem ids: the kernel's attributes have them.
  EXPECT_EQ(port.GetSubVendorId(), 0x1028);
  EXPECT_EQ(port.GetSubDeviceId(), 0x0755);
  EXPECT_EQ(port.GetFlags(), Halvo::Hardware::kPciFlagBridge | Halvo::Hardware::kPciFlagMultifunction);
  EXPECT_EQ(port.GetModuleName(), "pcieport");  // built into the kernel
  EXPECT_EQ(port.GetModuleId(), 0u);
  // The port has no NUMA node, slot or interface in the tree, so it reads -1, -1, and its own
  // address as its name.
  EXPECT_EQ(port.GetNumaNode(), -1);
  EXPECT_EQ(port.GetPhysicalSlot(), -1);
  EXPECT_EQ(port.GetName(), "0000:00:03.0");
}

TEST_F(PciHostTest, RelatesBridgesPhysicalAndVirtualFunctions) {
  const auto devices = Walk();
  // A function on the root bus has no parent, and only a virtual function has a dependent device.
  EXPECT_EQ(devices[0]->GetParentDevice(), nullptr);  // on the root bus
  EXPECT_EQ(devices[0]->GetDependentDevice(), nullptr);
  EXPECT_EQ(devices[1]->GetParentDevice()->GetAddress(), "0000:00:03.0");
  EXPECT_EQ(devices[1]->GetDependentDevice(), nullptr);

  const PciDevice &vf = *devices[2];
  EXPECT_EQ(vf.GetVendorId(), 0x8086);  // from the attributes: the header reads 0xffff
  EXPECT_EQ(vf.GetDeviceId(), 0x10ed);
  // The VF's parent is the bridge above it, not its physical function; the physical function comes
  // back as the dependent device instead.
  EXPECT_EQ(vf.GetParentDevice()->GetAddress(), "0000:00:03.0");
  const std::unique_ptr<PciDevice> pf = vf.GetDependentDevice();
  ASSERT_NE(pf, nullptr);
  EXPECT_EQ(pf->GetAddress(), "0000:03:00.0");
  EXPECT_EQ(pf->GetName(), "eno1");
  EXPECT_EQ(vf.GetVirtualFunction(), "VF 1 of 0000:03:00.0");
  EXPECT_EQ(vf.GetFlags(), Halvo::Hardware::kPciFlagVirtualFunction);
  EXPECT_EQ(vf.GetModuleName(), "vfio_pci");
}

// Passthrough needs an IOMMU group, a reset method and a non-bridge header. The older reset file
// counts as a reset method, so 0000:00:07.0 is capable.
TEST_F(PciHostTest, PassthroughNeedsAnIommuGroupAResetAndAnOrdinaryHeader) {
  PciFunction noGroup{.address = "0000:00:04.0", .resetMethod = "flr"};
  PciFunction noReset{.address = "0000:00:05.0", .iommuGroup = 5};
  PciFunction bridge{.address = "0000:00:06.0", .deviceClass = 0x0604, .headerType = 1, .iommuGroup = 6};
  bridge.resetMethod = "bus";
  PciFunction oldKernel{.address = "0000:00:07.0", .iommuGroup = 7};
  for (const PciFunction &function : {noGroup, noReset, bridge, oldKernel})
    TestSupport::AddPciFunction(host_, function);
  host_.Write(TestSupport::PciFunctionFolder(host_, "0000:00:07.0") + "/reset", "");  // before reset_method existed

  // Configuring passthrough for an incapable function is refused with the
  // reason, and nothing is stored; configuring it for the host always works.
  const std::map<std::string, std::string> refusals = {
      {"0000:00:03.0", "it is a bridge"},
      {"0000:00:04.0", "no IOMMU isolates it (it has no IOMMU group)"},
      {"0000:00:05.0", "the kernel cannot reset it (it has no reset method)"},
      {"0000:00:06.0", "it is a bridge"},
  };
  // Functions absent from refusals, which are those from SetUp other than the port plus 00:07.0,
  // must be capable. Each refused one must raise its reason and still accept the host owner.
  for (const auto &device : Walk()) {
    const std::string address = device->GetAddress();
    const auto refusal = refusals.find(address);
    EXPECT_EQ(device->IsPassthruCapable(), refusal == refusals.end()) << address;
    if (refusal == refusals.end()) continue;
    EXPECT_EQ(TestSupport::HalvoMessageOf([&] { device->SetConfiguredOwner(Halvo::Hardware::kPciOwnerPassthru); }),
              "PCI function " + address + " cannot be passed through: " + refusal->second);
    device->SetConfiguredOwner(Halvo::Hardware::kPciOwnerOstrel);
  }
  // Neither the refused passthrough nor the host owner wrote anything, so no record folder exists.
  EXPECT_FALSE(std::filesystem::exists(host_.Path() / "etc/rivivodoz"));
}

TEST_F(PciHostTest, OwnersFollowTheBoundDriverAndTheStoredConfiguration) {
  const auto devices = Walk();
  // The current owner follows the bound driver: ixgbe means the host and vfio-pci means
  // passthrough. The configured owner stays the host while no record exists.
  EXPECT_EQ(devices[1]->GetCurrentOwner(), Halvo::Hardware::kPciOwnerOstrel);
  EXPECT_EQ(devices[2]->GetCurrentOwner(), Halvo::Hardware::kPciOwnerPassthru);
  EXPECT_EQ(devices[2]->GetConfiguredOwner(), Halvo::Hardware::kPciOwnerOstrel);

  devices[1]->SetConfiguredOwner(Halvo::Hardware::kPciOwnerPassthru);
  // The record holds the driver, then the function's vendor:device ids.
  EXPECT_EQ(host_.Read("etc/rivivodoz/passthrough/pci-0000:03:00.0"), "vfio-pci 8086:10fb\n");
  EXPECT_EQ(Walk()[1]->GetConfiguredOwner(), Halvo::Hardware::kPciOwnerPassthru);
  // Returning to the host owner deletes the record rather than writing one.
  devices[1]->SetConfiguredOwner(Halvo::Hardware::kPciOwnerOstrel);
  EXPECT_FALSE(std::filesystem::exists(host_.Path() / "etc/rivivodoz/passthrough/pci-0000:03:00.0"));
  EXPECT_EQ(TestSupport::HalvoMessageOf([&] { devices[1]->SetConfiguredOwner(3); }),
            "Unknown owner code 3 for PCI function 0000:03:00.0");

  host_.Write("etc/rivivodoz/passthrough/pci-0000:03:10.1", "ixgbevf\n");  // another driver at boot
  // Only a vfio-pci record means passthrough; any other driver in a record leaves the host as
  // owner.
  EXPECT_EQ(Walk()[2]->GetConfiguredOwner(), Halvo::Hardware::kPciOwnerOstrel);
}

TEST_F(PciHostTest, PassthroughIsActiveWhileAProcessHoldsTheGroup) {
  // The arguments are segment, bus, slot and function, so this is 0000:03:10.1, in IOMMU group 40.
  const PciDeviceImpl vf(0, 3, 0x10, 1);
  EXPECT_FALSE(vf.IsPassthruActive());
  std::filesystem::create_directories(host_.Path() / "proc/4242/fd");
  // A process fd linking to /dev/vfio/40 under the host root's proc holds the VF's group.
  std::filesystem::create_symlink("/dev/vfio/40", host_.Path() / "proc/4242/fd/19");
  EXPECT_TRUE(vf.IsPassthruActive());
  // The physical function is not held by vfio-pci: whatever holds group 17 is not a VM.
  std::filesystem::create_symlink("/dev/vfio/17", host_.Path() / "proc/4242/fd/20");
  EXPECT_FALSE(PciDeviceImpl(0, 3, 0, 0).IsPassthruActive());
}

TEST_F(PciHostTest, AFunctionThatVanishesIsAnErrorNamingIt) {
  const auto devices = Walk();
  EXPECT_EQ(devices[1]->GetVendorId(), 0x8086);  // read before the functions go
  std::filesystem::remove(host_.Path() / TestSupport::PciFunctionFolder(host_, "0000:03:00.0") / "config");
  EXPECT_EQ(devices[1]->GetDeviceClass(), 0x0200);  // kept from the first read
  std::filesystem::remove_all(host_.Path() / TestSupport::PciFunctionFolder(host_, "0000:03:10.1"));
  // devices[2] was never read before, so its first read meets the missing folder and names it.
  EXPECT_EQ(TestSupport::HalvoMessageOf([&] { devices[2]->GetVendorId(); }),
            "Cannot open /sys/bus/pci/devices/0000:03:10.1: No such file or directory");
  // Constructing a device checks up front that the function exists, with a message naming its
  // address.
  EXPECT_EQ(TestSupport::HalvoMessageOf([] { PciDeviceImpl(0, 3, 0x10, 1); }),
            "No PCI function 0000:03:10.1 on this host");
}

TEST_F(PciHostTest, ATruncatedHeaderIsAnErrorNamingTheFile) {
  // Twelve zero bytes fall short of the 64-byte header, and the error states both sizes.
  host_.Write(TestSupport::PciFunctionFolder(host_, "0000:03:00.0") + "/config", std::string(12, '\0'));
  EXPECT_EQ(TestSupport::HalvoMessageOf([&] { Walk()[1]->GetDeviceClass(); }),
            "Cannot read /sys/bus/pci/devices/0000:03:00.0/config: 12 bytes, where a PCI header has 64");
}

TEST_F(PciHostTest, RebindWritesTheOverrideUnbindsAndProbes) {
  // drivers_probe and driver_override are created first so that writes into them can be read back.
  // The empty vfio-pci folder makes that driver count as loaded.
  host_.Write("sys/bus/pci/drivers_probe", "");
  host_.Write(TestSupport::PciFunctionFolder(host_, "0000:03:00.0") + "/driver_override", "(null)\n");
  std::filesystem::create_directories(host_.Path() / "sys/bus/pci/drivers/vfio-pci");
  std::unique_ptr<PciDevice> pf = std::make_unique<PciDeviceImpl>(0, 3, 0, 0);
  pf->SetConfiguredOwner(Halvo::Hardware::kPciOwnerPassthru);
  // Rebinding to passthrough writes the override, unbinds from the current driver ixgbe, then asks
  // the bus to probe the address.
  PciInfoImpl().PciPassthruRebindDev(pf);
  EXPECT_EQ(host_.Read(TestSupport::PciFunctionFolder(host_, "0000:03:00.0") + "/driver_override"), "vfio-pci");
  EXPECT_EQ(host_.Read("sys/bus/pci/drivers/ixgbe/unbind"), "0000:03:00.0");
  EXPECT_EQ(host_.Read("sys/bus/pci/drivers_probe"), "0000:03:00.0");

  // Back to the host: the override is cleared. The fixture's links still show
  // ixgbe bound, so the function counts as held by its host driver already.
  host_.Write("sys/bus/pci/drivers/ixgbe/unbind", "");
  host_.Write("sys/bus/pci/drivers_probe", "");
  // With unbind and drivers_probe emptied just above, any write made by the second rebind would
  // show.
  pf->SetConfiguredOwner(Halvo::Hardware::kPciOwnerOstrel);
  PciInfoImpl().PciPassthruRebindDev(pf);
  // Clearing the override writes a bare newline.
  EXPECT_EQ(host_.Read(TestSupport::PciFunctionFolder(host_, "0000:03:00.0") + "/driver_override"), "\n");
  EXPECT_EQ(host_.Read("sys/bus/pci/drivers/ixgbe/unbind"), "");
  EXPECT_EQ(host_.Read("sys/bus/pci/drivers_probe"), "");
}

TEST_F(PciHostTest, RebindRefusesWhenThePassthroughDriverIsNotLoaded) {
  // Without the vfio-pci driver folder the rebind is refused before driver_override is ever
  // written.
  std::filesystem::remove_all(host_.Path() / "sys/bus/pci/drivers/vfio-pci");
  std::unique_ptr<PciDevice> pf = std::make_unique<PciDeviceImpl>(0, 3, 0, 0);
  pf->SetConfiguredOwner(Halvo::Hardware::kPciOwnerPassthru);
  EXPECT_EQ(TestSupport::HalvoMessageOf([&] { PciInfoImpl().PciPassthruRebindDev(pf); }),
            "The passthrough driver vfio-pci is not loaded (modprobe vfio-pci)");
  EXPECT_FALSE(std::filesystem::exists(host_.Path() / TestSupport::PciFunctionFolder(host_, "0000:03:00.0") /
                                       "driver_override"));
}

// ParsePciString refuses a five-digit segment, yet walking the host reads one: 10000:00:04.0 gets
// segment 0x10000 and a path on root bus pci10000:00.
TEST(PciCapturedHosts, ReadFunctionsBeyondSixteenBitDomains) {
  ScopedHost root(TestSupport::FixtureHost("pci-2pa-pcidomain32bits"));
  const auto devices = PciInfoImpl().GetAllPciDevices();
  ASSERT_EQ(devices.size(), 9u);
  EXPECT_EQ(devices[8]->GetAddress(), "10000:00:04.0");
  EXPECT_EQ(devices[8]->GetSegment(), 0x10000u);
  EXPECT_EQ(devices[8]->GetSlot(), 4);
  EXPECT_EQ(devices[8]->GetParentDevice(), nullptr);
  EXPECT_EQ(devices[8]->GetDeviceLayerBusAddress(), "/sys/devices/pci10000:00/10000:00:04.0");
}

}  // namespace
