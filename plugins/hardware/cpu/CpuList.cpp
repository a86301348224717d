#include "CpuList.h"

#include "ostrelctl/CpuInfo.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

const char *const kCacheFields[] = {
    "Cache Size",
    "Cache Associativity",
    "Cache Line Size",
    "Cache CPU Count",
};

void SetCacheFields(MetaObj::MetaStruct &record, const char *level, const Halvo::Hardware::CpuCacheInfo &cache) {
  const std::int32_t values[] = {cache.size, cache.associativity, cache.lineSize, cache.cpuCount};
  for (int i = 0; i < 4; ++i) record.SetField(Halvo::Misc::StrCat(level, " ", kCacheFields[i]), values[i]);
}

}  // namespace

std::shared_ptr<CpuList> CpuList::New() { return std::shared_ptr<CpuList>(new CpuList()); }

CpuList::CpuList() {
  SetDescription("List all of the CPUs on this host.");
  SetDefaultOutputFormatter("simple");
  SetDefaultOutputParameter("header:Cpu", "CPU:%Id%");
  SetDefaultOutputParameter("printf:Cpu.APIC ID", "0x%x");
  SetDefaultOutputParameter("fields:Cpu",
                            "Id,Package Id,Family,Model,Type,Stepping,Brand,Core Speed,Bus Speed,APIC ID,Node,"
                            "Microcode Revision,L2 Cache Size,L2 Cache Associativity,L2 Cache Line Size,L2 Cache CPU "
                            "Count,L3 Cache Size,L3 Cache Associativity,L3 Cache Line Size,L3 Cache CPU Count");
  SetDefaultOutputParameter("printf:Cpu.Microcode Revision", "0x%x");
}

std::shared_ptr<MetaObj::MetaStruct> CpuList::GetOutputStructure() {
  auto cpu = MetaObj::MetaStruct::New("Cpu");
  for (const char *field : {"Id", "Package Id", "Family", "Model", "Type", "Stepping"})
    cpu->SetField(field, MetaObj::MetaInt::New());
  cpu->SetField("Brand", MetaObj::MetaString::New());
  for (const char *field : {"Core Speed", "Bus Speed", "APIC ID", "Node", "Microcode Revision"})
    cpu->SetField(field, MetaObj::MetaInt::New());
  for (const char *level : {"L2", "L3"})
    for (const char *field : kCacheFields)
      cpu->SetField(Halvo::Misc::StrCat(level, " ", field), MetaObj::MetaInt::New());
  return cpu;
}

std::shared_ptr<CallSpec::InputSpec> CpuList::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> CpuList::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputStructure()));
  return spec;
}

void CpuList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                              const std::shared_ptr<CallSpec::Output> &output) {
  OstrelCtl::Hardware::CpuInfoImpl cpuInfo;
  try {
    const std::vector<std::unique_ptr<Halvo::Hardware::Cpu>> cpus = cpuInfo.GetCpus();
    auto list = MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetOutputStructure());
    list->Reserve(cpus.size());
    for (const std::unique_ptr<Halvo::Hardware::Cpu> &cpu : cpus) {
      auto record = GetOutputStructure();
      record->SetField("Id", cpu->GetId());
      record->SetField("Package Id", cpu->GetPackageId());
      record->SetField("Family", cpu->GetFamily());
      record->SetField("Model", cpu->GetModel());
      record->SetField("Type", cpu->GetType());
      record->SetField("Stepping", cpu->GetStepping());
      record->SetField("Brand", cpu->GetBrand());
      record->SetField("Core Speed", cpu->GetCoreSpeed());
      record->SetField("Bus Speed", cpu->GetBusSpeed());
      record->SetField("APIC ID", cpu->GetApicId());
      record->SetField("Node", cpu->GetNumaNode());
      record->SetField("Microcode Revision", cpu->GetMicrocodeRevision());
      Halvo::Hardware::CpuCacheInfo l2{}, l3{};
      cpu->GetL2CacheInfo(l2);
      cpu->GetL3CacheInfo(l3);
      SetCacheFields(*record, "L2", l2);
      SetCacheFields(*record, "L3", l3);
      list->Add(record);
    }
    output->SetRootObject(list);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to list CPUs : ", error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
