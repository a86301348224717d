#include "MemoryGet.h"

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/MemoryInfo.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

std::shared_ptr<MemoryGet> MemoryGet::New() { return std::shared_ptr<MemoryGet>(new MemoryGet()); }

MemoryGet::MemoryGet() {
  SetDescription("Get information about memory.");
  SetDefaultOutputFormatter("simple");
  SetDefaultOutputParameter("fields:Memory", "Physical Memory,Reliable Memory,NUMA Node Count");
  SetDefaultOutputParameter("units:Memory.Physical Memory", "Bytes");
  SetDefaultOutputParameter("units:Memory.Reliable Memory", "Bytes");
}

std::shared_ptr<CallSpec::InputSpec> MemoryGet::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> MemoryGet::GetOutputSpecInternal() {
  auto memory = MetaObj::MetaStruct::New("Memory");
  memory->SetField("Physical Memory", MetaObj::MetaInt::New());
  memory->SetField("Reliable Memory", MetaObj::MetaInt::New());
  memory->SetField("NUMA Node Count", MetaObj::MetaInt::New());
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(memory);
  return spec;
}

void MemoryGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                const std::shared_ptr<CallSpec::Output> &output) {
  OstrelCtl::Hardware::MemoryInfoImpl memoryInfo;
  try {
    auto memory = MetaObj::MetaStruct::New("Memory");
    memory->SetField("Physical Memory", memoryInfo.GetPhysicalMemory());
    memory->SetField("Reliable Memory", memoryInfo.GetReliableMemory());
    memory->SetField("NUMA Node Count", memoryInfo.GetNumNUMANodes());
    output->SetRootObject(memory);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to query memory: ", error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
