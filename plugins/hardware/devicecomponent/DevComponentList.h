#pragma once

#include <memory>

#include "kestrix/AutoCli.h"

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
};

}  // namespace TarselCli::Hardware
