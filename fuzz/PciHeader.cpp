// The configuration header of a PCI function, as the kernel's config
// attribute gives it. The function's reader takes the header from its
// folder, so the input is written there, in a host tree of one function.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzInput.h"
#include "ostrelctl/PciInfo.h"
#include "ostrelctl/pci/PciDeviceImpl.h"
#include "tarselbase/Settings.h"

namespace {

const char kFunction[] = "sys/bus/pci/devices/0000:00:00.0";

void WriteFile(const std::filesystem::path &path, std::string_view content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!file.flush()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
}

// The host root, made once and removed when the fuzzer ends; its vendor and
// device attributes stand in for a virtual function's all-ones ids.
std::filesystem::path HostWithOneFunction() {
  std::string root = (std::filesystem::temp_directory_path() / "rivivodoz-fuzz-XXXXXX").string();
  if (!mkdtemp(root.data())) {
    std::perror("cannot make the host tree");
    std::abort();
  }
  static const std::filesystem::path made = root;
  std::atexit([] { std::filesystem::remove_all(made); });
  const std::filesystem::path function = made / kFunction;
  std::filesystem::create_directories(function);
  WriteFile(function / "vendor", "0x8086\n");
  WriteFile(function / "device", "0x1572\n");
  setenv(Tarsel::Settings::kHostRoot, made.c_str(), 1);
  setenv(Tarsel::Settings::kPciIds, RIVIVODOZ_FIXTURE_PCI_IDS, 1);
  return made;
}

void ReadHeader() {
  const OstrelCtl::Hardware::PciDeviceImpl function(0, 0, 0, 0);
  function.GetVendor();
  function.GetDeviceName();
  function.GetDeviceClassName();
  function.GetSubVendorId();
  function.GetSubDeviceId();
  function.GetProgIf();
  function.GetRevision();
  function.GetSpawnedBus();
  function.GetInterruptLine();
  function.GetInterruptPin();
  function.GetFlags();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const std::filesystem::path host = HostWithOneFunction();
  WriteFile(host / kFunction / "config", Fuzz::Text(data, size));
  Fuzz::Refusable(ReadHeader);
  return 0;
}
