/*
 * Implements a command that prints one record of the host's platform identity: UUID, product,
 * vendor and serial number, enclosure serial number and asset tag, and IPMI support.
 * ExecuteInternal obtains a hardware-information object and builds a PlatformRow that refers to it
 * and to its enclosure info. It hands the row to the static column set, whose lambdas read each
 * field while the record is built. The row holds references, so the hardware object has to outlive
 * the Record call.
 */
#include "PlatformGet.h"

#include "kestrix/Columns.h"
#include "ostrelctl/HardwareInfo.h"
#include "ostrelctl/Host.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

// The platform's identity, read in the order the firmware tables are walked.
struct PlatformRow {
  // Non-const, because the column lambdas call the getters through it.
  Halvo::Hardware::HardwareInfo &hardware;
  // Refers into the enclosure info that the hardware object returned, so it is valid only while
  // that object lives.
  const Halvo::Hardware::EnclosureInfo &enclosure;
  // Held by value, unlike the two references.
  Halvo::Hardware::Uuid uuid;
};

// Each of the 16 bytes is printed in lowercase hex with a 0x prefix, without padding, separated by
// spaces; bytes 0x0a and 0xff print as "0xa 0xff".
std::string UuidText(const Halvo::Hardware::Uuid &bytes) {
  return Halvo::Misc::StrPrintf("0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x",
                                bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7],
                                bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
}

using PlatformColumns = AutoCli::Columns<const PlatformRow>;

// Built once on first call and shared by the constructor's result shape and by Record, so the
// declared shape and the emitted record match.
const PlatformColumns &Columns() {
  static const PlatformColumns columns(
      "PlatformGet", AutoCli::Heading{"Platform Information"},
      {
          PlatformColumns::Text("UUID", [](const PlatformRow &row) { return UuidText(row.uuid); })
              .Means("UUID of the system from the firmware's SMBIOS tables: its 16 bytes in the table's order."),
          PlatformColumns::Text("Product Name", [](const PlatformRow &row) { return row.hardware.GetProductName(); })
              .Means("Product name of the system, as the firmware's DMI tables give it."),
          PlatformColumns::Text("Vendor Name", [](const PlatformRow &row) { return row.hardware.GetVendorName(); })
              .Means("Maker of the system, as the firmware's DMI tables give it."),
          PlatformColumns::Text("Serial Number", [](const PlatformRow &row) { return row.hardware.GetSerialNumber(); })
              .Means("Serial number of the system, as the firmware's DMI tables give it."),
          PlatformColumns::Text("Enclosure Serial Number",
                                [](const PlatformRow &row) { return row.enclosure.serialNumber; })
              .Means("Serial number of the enclosure (chassis), as the firmware's DMI tables give it."),
          PlatformColumns::Text("BIOS Asset Tag", [](const PlatformRow &row) { return row.enclosure.assetTag; })
              .Means("Asset tag of the enclosure (chassis), as the firmware's DMI tables give it."),
          PlatformColumns::Bool("IPMI Supported", [](const PlatformRow &row) { return row.hardware.IsIpmiSupported(); })
              .Means("Whether the host has an IPMI controller: the kernel has an IPMI device or interface, or the "
                     "SMBIOS tables list one."),
      });
  return columns;
}

}  // namespace

PlatformGet::PlatformGet()
    : DeclaredCommand({.description = "Get information about the platform",
                       .result = AutoCli::ResultShape::RecordOf(Columns()),
                       .failurePrefix = "Unable to query platform: "}) {}

void PlatformGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                  const std::shared_ptr<CallSpec::Output> &output) {
  const std::unique_ptr<Halvo::Hardware::HardwareInfo> hardware = Halvo::Host::GetHardwareInfo();
  const Halvo::Hardware::EnclosureInfo &enclosure = hardware->GetEnclosureInfo();
  // The row borrows *hardware, which is a local that lives past the Record call below.
  const PlatformRow row{*hardware, enclosure, hardware->GetUuid()};
  output->SetRootObject(Columns().Record(row));
}

}  // namespace TarselCli::Hardware
