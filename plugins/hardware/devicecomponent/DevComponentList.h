#pragma once

#include <memory>

#include "kestrix/AutoCli.h"
#include "ostrelctl/Sysinfo.h"

namespace TarselCli::Hardware {

class DevComponentList : public virtual Kestrix::AutoCli::Command {
 public:
  static std::shared_ptr<DevComponentList> New();
  DevComponentList();

  std::shared_ptr<Kestrix::CallSpec::InputSpec> GetInputSpecInternal() override;
  std::shared_ptr<Kestrix::CallSpec::OutputSpec> GetOutputSpecInternal() override;
  void ExecuteInternal(const std::shared_ptr<Kestrix::CallSpec::Input> &input,
                       const std::shared_ptr<Kestrix::CallSpec::Output> &output) override;

  std::shared_ptr<Kestrix::MetaObj::MetaStruct> GetOutputDCFDeviceStructure();
  std::shared_ptr<Kestrix::MetaObj::MetaStruct> GetOutputDevCompStructure();
  std::shared_ptr<Kestrix::MetaObj::MetaStruct> GetOutputDevCompAttrStructure();
  // Fills the component's "attributes" from the reader, positioned at the
  // component (device, handle).
  void GetDevCompAttributes(OstrelCtl::Util::Sysinfo &attrs,
                            const std::shared_ptr<Kestrix::MetaObj::MetaStruct> &component);
};

}  // namespace TarselCli::Hardware
