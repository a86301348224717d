#include "DevComponentList.h"

#include <cstring>

#include "ostrelctl/DeviceComponents.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using namespace OstrelCtl::DeviceComponents;

namespace {

const char *const kModes[] = {"Invalid", "Dedicated", "Shared"};
const char *const kOwners[] = {"None", "Ostrel", "VM"};
const char *const kTypes[] = {"Invalid", "bool", "int64", "string"};

// Codes the tables do not cover show as unknown rather than reading past them.
template <std::size_t N>
const char *CodeText(const char *const (&table)[N], std::int64_t code) {
  return code >= 0 && static_cast<std::size_t>(code) < N ? table[code] : "Unknown";
}

// The text up to the first NUL within size bytes.
std::string BoundedText(const char *text, std::size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

std::shared_ptr<DevComponentList> DevComponentList::New() {
  return std::shared_ptr<DevComponentList>(new DevComponentList());
}

DevComponentList::DevComponentList() {
  SetDescription("List all device components on this host.");
  SetDefaultOutputFormatter("simple");
  SetDefaultOutputParameter("header:dcfDevice", "DCF device:%DCF device%");
  SetDefaultOutputParameter("fields:dcfDevice",
                            "DCF device,ostrelDevice,sbdf,Number of registered device components,moduleID,registered "
                            "device components");
  SetDefaultOutputParameter("printf:dcfDevice.ostrelDevice", "0x%08x");
  SetDefaultOutputParameter("printf:dcfDevice.moduleID", "0x%08x");
  SetDefaultOutputParameter("header:devComp", "index:%index%");
  SetDefaultOutputParameter("fields:devComp", "handle,id,index,mode,owner,attributes");
  SetDefaultOutputParameter("printf:devComp.id", "0x%08x");
  SetDefaultOutputParameter("fields:attrList", "name,value,type");
}

std::shared_ptr<CallSpec::InputSpec> DevComponentList::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> DevComponentList::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputDCFDeviceStructure()));
  return spec;
}

std::shared_ptr<MetaObj::MetaStruct> DevComponentList::GetOutputDCFDeviceStructure() {
  auto device = MetaObj::MetaStruct::New("dcfDevice");
  device->SetField("DCF device", MetaObj::MetaString::New());
  device->SetField("ostrelDevice", MetaObj::MetaInt::New());
  device->SetField("sbdf", MetaObj::MetaString::New());
  device->SetField("Number of registered device components", MetaObj::MetaInt::New());
  device->SetField("moduleID", MetaObj::MetaInt::New());
  device->SetField("registered device components",
                   MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputDevCompStructure()));
  return device;
}

std::shared_ptr<MetaObj::MetaStruct> DevComponentList::GetOutputDevCompStructure() {
  auto component = MetaObj::MetaStruct::New("devComp");
  component->SetField("handle", MetaObj::MetaString::New());
  component->SetField("id", MetaObj::MetaInt::New());
  component->SetField("index", MetaObj::MetaInt::New());
  component->SetField("mode", MetaObj::MetaString::New());
  component->SetField("owner", MetaObj::MetaString::New());
  component->SetField("attributes", MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputDevCompAttrStructure()));
  return component;
}

std::shared_ptr<MetaObj::MetaStruct> DevComponentList::GetOutputDevCompAttrStructure() {
  auto attribute = MetaObj::MetaStruct::New("attrList");
  for (const char *field : {"name", "value", "type"}) attribute->SetField(field, MetaObj::MetaString::New());
  return attribute;
}

void DevComponentList::GetDevCompAttributes(OstrelCtl::Util::Sysinfo &attrs,
                                            const std::shared_ptr<MetaObj::MetaStruct> &component) {
  auto attributes = MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputDevCompAttrStructure());
  for (const std::string &name : attrs.List()) {
    auto attribute = GetOutputDevCompAttrStructure();
    attrs.AddInstancePath(name);
    DevCompAttrRecord record;
    attrs.Get(&record, sizeof record);
    attribute->SetField("name", name);
    attribute->SetField("value", BoundedText(record.value, sizeof record.value));
    attribute->SetField("type", CodeText(kTypes, record.type));
    attributes->Add(attribute);
    attrs.RemoveInstancePath();
  }
  component->SetField("attributes", attributes);
}

void DevComponentList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                       const std::shared_ptr<CallSpec::Output> &output) {
  try {
    auto list = MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputDCFDeviceStructure());
    OstrelCtl::Util::Sysinfo devices(QUELM_NODE_hardware_dcfDevice);
    OstrelCtl::Util::Sysinfo deviceInfo(QUELM_NODE_hardware_dcfDevice_info);
    OstrelCtl::Util::Sysinfo components(QUELM_NODE_hardware_dcfDevice_devComp);
    OstrelCtl::Util::Sysinfo componentInfo(QUELM_NODE_hardware_dcfDevice_devComp_info);
    OstrelCtl::Util::Sysinfo attrs(QUELM_NODE_hardware_dcfDevice_devComp_devCompAttrs);

    for (const std::string &deviceName : devices.List()) {
      deviceInfo.ResetInstance();
      deviceInfo.AddInstancePath(deviceName);
      DcfDeviceRecord info;
      deviceInfo.Get(&info, sizeof info);

      auto device = GetOutputDCFDeviceStructure();
      device->SetField("DCF device", deviceName);
      device->SetField("ostrelDevice", info.ostrelDevice);
      device->SetField("sbdf", BoundedText(info.sbdf, sizeof info.sbdf));
      device->SetField("Number of registered device components", info.componentCount);
      device->SetField("moduleID", info.moduleId);

      components.ResetInstance();
      components.AddInstancePath(deviceName);
      const std::vector<std::string> handles = components.List();
      componentInfo.ResetInstance();
      componentInfo.AddInstancePath(deviceName);
      attrs.ResetInstance();
      attrs.AddInstancePath(deviceName);

      if (!handles.empty()) {
        auto registered = MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputDevCompStructure());
        for (const std::string &handle : handles) {
          auto component = GetOutputDevCompStructure();
          componentInfo.AddInstancePath(handle);
          DevCompRecord record;
          componentInfo.Get(&record, sizeof record);
          componentInfo.RemoveInstancePath();

          component->SetField("handle", handle);
          component->SetField("id", record.id);
          component->SetField("index", record.index);
          component->SetField("mode", CodeText(kModes, record.mode));
          component->SetField("owner", CodeText(kOwners, record.owner));

          attrs.AddInstancePath(handle);
          GetDevCompAttributes(attrs, component);
          attrs.RemoveInstancePath();
          registered->Add(component);
        }
        device->SetField("registered device components", registered);
      }
      list->Add(device);
    }
    output->SetRootObject(list);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to list device components: ", error.what()));
  }
}

}  // namespace TarselCli::Hardware
