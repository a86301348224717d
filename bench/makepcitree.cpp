// makepcitree N DEST: writes a host tree of N PCI functions for measuring how
// the PCI commands grow with the number of functions. N/256 root ports on bus
// 0, each leading to a bus of 32 eight-function devices in four kinds
// (network, NVMe, GPU, virtio), each function bound to its driver, in an IOMMU
// group of its own and resettable. rivivodoz and lspci both read it
// (`lspci -A linux-sysfs -O sysfs.path=DEST/sys/bus/pci`).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Kind {
  std::uint16_t vendor;
  std::uint16_t device;
  std::uint16_t deviceClass;
  const char *driver;
};

const Kind kKinds[] = {
    {0x8086, 0x10fb, 0x0200, "ixgbe"},
    {0x144d, 0xa808, 0x0108, "nvme"},
    {0x10de, 0x20b0, 0x0302, "nvidia"},
    {0x1af4, 0x1041, 0x0200, "virtio_net"},
};
const Kind kRootPort = {0x8086, 0x2030, 0x0604, "pcieport"};

void Write(const fs::path &file, const std::string &content) { std::ofstream(file, std::ios::binary) << content; }

std::string Hex(const char *format, unsigned value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// "../.." climbing from folder (relative to the root) to the root.
std::string ToRoot(const fs::path &folder) {
  std::string up;
  for (auto part = folder.begin(); part != folder.end(); ++part) up += up.empty() ? ".." : "/..";
  return up;
}

std::string Header(const Kind &kind, std::uint8_t headerType, std::uint8_t secondaryBus) {
  std::string bytes(64, '\0');
  auto word = [&](int offset, std::uint16_t value) {
    bytes[offset] = static_cast<char>(value & 0xff);
    bytes[offset + 1] = static_cast<char>(value >> 8);
  };
  word(0x00, kind.vendor);
  word(0x02, kind.device);
  bytes[0x08] = 1;
  word(0x0a, kind.deviceClass);
  bytes[0x0e] = static_cast<char>(headerType);
  if ((headerType & 0x7f) == 1) bytes[0x19] = static_cast<char>(secondaryBus);
  if ((headerType & 0x7f) == 0) {
    word(0x2c, kind.vendor);
    word(0x2e, 1);
    bytes[0x3d] = 1;
  }
  return bytes;
}

// The files and links of one function, as the kernel shows them and lspci
// expects them.
void AddFunction(const fs::path &root, const fs::path &folder, const std::string &address, const Kind &kind,
                 std::uint8_t headerType, std::uint8_t secondaryBus, unsigned group) {
  const fs::path dir = root / folder;
  fs::create_directories(dir);
  Write(dir / "config", Header(kind, headerType, secondaryBus));
  Write(dir / "vendor", Hex("0x%04x\n", kind.vendor));
  Write(dir / "device", Hex("0x%04x\n", kind.device));
  Write(dir / "subsystem_vendor", Hex("0x%04x\n", kind.vendor));
  Write(dir / "subsystem_device", "0x0001\n");
  Write(dir / "class", Hex("0x%06x\n", unsigned{kind.deviceClass} << 8));
  Write(dir / "revision", "0x01\n");
  Write(dir / "irq", std::to_string(16 + group % 200) + "\n");
  Write(dir / "numa_node", std::to_string(group % 2) + "\n");
  std::string resource;
  for (int i = 0; i < 13; ++i) resource += "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
  Write(dir / "resource", resource);
  Write(dir / "reset_method", "flr bus\n");
  fs::create_directory_symlink("../../.." + folder.string().substr(3), root / "sys/bus/pci/devices" / address);
  fs::create_directory_symlink(ToRoot(folder) + "/sys/bus/pci/drivers/" + kind.driver, dir / "driver");
  fs::create_directories(root / "sys/kernel/iommu_groups" / std::to_string(group));
  fs::create_directory_symlink(ToRoot(folder) + "/sys/kernel/iommu_groups/" + std::to_string(group),
                               dir / "iommu_group");
}

}  // namespace

int main(int argc, char **argv) {
  const long count = argc == 3 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (count <= 0 || count % 256 != 0 || count / 256 > 31) {
    std::fputs("usage: makepcitree N DEST   (N a multiple of 256, at most 7936)\n", stderr);
    return 2;
  }
  const fs::path root = argv[2];
  fs::create_directories(root / "sys/bus/pci/devices");
  fs::create_directories(root / "proc");
  std::string modules;
  for (const Kind &kind : kKinds) {
    const fs::path driver = root / "sys/bus/pci/drivers" / kind.driver;
    fs::create_directories(driver);
    fs::create_directories(root / "sys/module" / kind.driver);
    fs::create_directory_symlink(std::string("../../../../module/") + kind.driver, driver / "module");
    modules += std::string(kind.driver) + " 16384 0 - Live 0x0000000000000000\n";
  }
  fs::create_directories(root / "sys/bus/pci/drivers/pcieport");
  Write(root / "proc/modules", modules);

  unsigned group = 0;
  for (unsigned bus = 1; bus <= count / 256; ++bus) {
    const std::string port = Hex("0000:00:%02x.0", bus);
    const fs::path portFolder = fs::path("sys/devices/pci0000:00") / port;
    AddFunction(root, portFolder, port, kRootPort, 1, static_cast<std::uint8_t>(bus), group++);
    fs::create_directories(root / "sys/bus/pci/slots" / std::to_string(bus));
    Write(root / "sys/bus/pci/slots" / std::to_string(bus) / "address", Hex("0000:%02x:00\n", bus));
    for (unsigned device = 0; device < 32; ++device)
      for (unsigned function = 0; function < 8; ++function) {
        const std::string address = Hex("0000:%02x:", bus) + Hex("%02x.", device) + Hex("%x", function);
        AddFunction(root, portFolder / address, address, kKinds[device % 4], 0x80, 0, group++);
      }
  }
  return 0;
}
