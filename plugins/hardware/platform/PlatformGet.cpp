#include "PlatformGet.h"

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HardwareInfo.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

std::shared_ptr<PlatformGet> PlatformGet::New() { return std::shared_ptr<PlatformGet>(new PlatformGet()); }

PlatformGet::PlatformGet() {
  SetDescription("Get information about the platform");
  SetDefaultOutputFormatter("simple");
  SetDefaultOutputParameter(
      "fields:PlatformGet",
      "UUID,Product Name,Vendor Name,Serial Number,Enclosure Serial Number,BIOS Asset Tag,IPMI Supported");
  SetDefaultOutputParameter("header:PlatformGet", "Platform Information");
}

std::shared_ptr<CallSpec::InputSpec> PlatformGet::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> PlatformGet::GetOutputSpecInternal() {
  auto platform = MetaObj::MetaStruct::New("PlatformGet");
  for (const char *text :
       {"UUID", "Product Name", "Vendor Name", "Serial Number", "Enclosure Serial Number", "BIOS Asset Tag"})
    platform->SetField(text, MetaObj::MetaString::New());
  platform->SetField("IPMI Supported", MetaObj::MetaBool::New());
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(platform);
  return spec;
}

void PlatformGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                  const std::shared_ptr<CallSpec::Output> &output) {
  try {
    const std::unique_ptr<Halvo::Hardware::HardwareInfo> hardware = Halvo::Host::GetHardwareInfo();
    const Halvo::Hardware::EnclosureInfo &enclosure = hardware->GetEnclosureInfo();
    const Halvo::Hardware::Uuid bytes = hardware->GetUuid();
    const std::string uuid =
        Halvo::Misc::StrPrintf("0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x",
                               bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                               bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);

    auto platform = MetaObj::MetaStruct::New("PlatformGet");
    platform->SetField("UUID", uuid);
    platform->SetField("Product Name", hardware->GetProductName());
    platform->SetField("Vendor Name", hardware->GetVendorName());
    platform->SetField("Serial Number", hardware->GetSerialNumber());
    platform->SetField("Enclosure Serial Number", enclosure.serialNumber);
    platform->SetField("BIOS Asset Tag", enclosure.assetTag);
    platform->SetField("IPMI Supported", hardware->IsIpmiSupported());
    output->SetRootObject(platform);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to query platform: ", error.what()));
  }
}

}  // namespace TarselCli::Hardware
