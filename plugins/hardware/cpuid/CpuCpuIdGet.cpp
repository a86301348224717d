#include "CpuCpuIdGet.h"

#include <cstdint>

#include "cpu/CpuInputSpec.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HardwareInfo.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

const char *const kFields[] = {"Level", "EAX", "EBX", "ECX", "EDX"};

std::shared_ptr<MetaObj::MetaStruct> CpuCpuIdRecord() {
  auto record = MetaObj::MetaStruct::New("CpuCpuId");
  for (const char *field : kFields) record->SetField(field, MetaObj::MetaInt::New());
  return record;
}

}  // namespace

std::shared_ptr<CpuCpuIdGet> CpuCpuIdGet::New() { return std::make_shared<CpuCpuIdGet>(); }

CpuCpuIdGet::CpuCpuIdGet() {
  SetDescription("Get subset of CPUID fields for a CPU (deprecated, use: vantorcli hardware cpu cpuid raw list).");
  SetDefaultOutputFormatter("table");
  SetDefaultOutputParameter("fields:CpuCpuId", "Level,EAX,EBX,ECX,EDX");
  for (const char *field : kFields)
    SetDefaultOutputParameter(Halvo::Misc::StrCat("printf:CpuCpuId.", field), "0x%08lx");
}

std::shared_ptr<CallSpec::InputSpec> CpuCpuIdGet::GetInputSpecInternal() {
  auto spec = NewCpuInputSpec("The ID of the CPU to query for CPUID data.");
  // The host library takes the id as an unsigned 32-bit number.
  spec->GetParameters().front()->SetIntegerRange(0, UINT32_MAX);
  return spec;
}

std::shared_ptr<CallSpec::OutputSpec> CpuCpuIdGet::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(MetaObj::MetaList::New(MetaObj::MetaType::Struct, CpuCpuIdRecord()));
  return spec;
}

void CpuCpuIdGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                  const std::shared_ptr<CallSpec::Output> &output) {
  try {
    const std::int64_t cpuId = input->GetParameterInt("cpu");
    Halvo::Hardware::CpuidLevels levels;
    {
      Halvo::HostFactory::GetHost();
      const std::unique_ptr<Halvo::Hardware::HardwareInfo> hardware = Halvo::Host::GetHardwareInfo();
      const std::unique_ptr<Halvo::Hardware::CpuInfo> cpuInfo = hardware->GetCpuInfo();
      const std::unique_ptr<Halvo::Hardware::Cpu> cpu = cpuInfo->GetCpu(static_cast<std::uint32_t>(cpuId));
      levels = cpu->GetCpuidLevels();
    }  // the CPU, then the CPU information, then the hardware information go here
    auto list = MetaObj::MetaList::New(MetaObj::MetaType::Struct, CpuCpuIdRecord());
    for (std::size_t i = 0; i < std::size(Halvo::Hardware::kCpuidLevels); ++i) {
      auto record = CpuCpuIdRecord();
      const Halvo::Hardware::CpuidRegisters &registers = levels.level[i];
      record->SetField("Level", Halvo::Hardware::kCpuidLevels[i]);
      record->SetField("EAX", registers.eax);
      record->SetField("EBX", registers.ebx);
      record->SetField("ECX", registers.ecx);
      record->SetField("EDX", registers.edx);
      list->Add(record);
    }
    output->SetRootObject(list);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Cannot get CPUID data: ", error.what()));
  }
}

}  // namespace TarselCli::Hardware
