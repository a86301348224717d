#include "SmiHistoryGet.h"

#include <iterator>

#include "SmiShared.h"
#include "cpu/CpuInputSpec.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

std::shared_ptr<SmiHistoryGet> SmiHistoryGet::New() { return std::shared_ptr<SmiHistoryGet>(new SmiHistoryGet()); }

SmiHistoryGet::SmiHistoryGet() {
  SetDescription("Get the SMI history for a CPU. ");
  SetDefaultOutputFormatter("simple");
  SetDefaultOutputParameter("fields:SmiHistory", "cpuId,samplelist");
  SetDefaultOutputParameter("fields:SmiSample", "sample,timestampTC,smiCount");
  SetDefaultOutputParameter("printf:SmiSample.sample", "%ld");
  SetDefaultOutputParameter("printf:SmiSample.timestampTC", "%ld");
  SetDefaultOutputParameter("printf:SmiSample.smiCount", "%ld");
}

std::shared_ptr<CallSpec::InputSpec> SmiHistoryGet::GetInputSpecInternal() {
  return NewCpuInputSpec("The ID of the PCPU to query for SMI history.");
}

std::shared_ptr<CallSpec::OutputSpec> SmiHistoryGet::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(GetOutputRecentHistoryStructure());
  return spec;
}

std::shared_ptr<MetaObj::MetaStruct> SmiHistoryGet::GetSampleStructure() {
  auto sample = MetaObj::MetaStruct::New("SmiSample");
  sample->SetField("sample", MetaObj::MetaInt::New());
  sample->SetField("timestampTC", MetaObj::MetaInt::New());
  sample->SetField("smiCount", MetaObj::MetaInt::New());
  return sample;
}

std::shared_ptr<MetaObj::MetaStruct> SmiHistoryGet::GetOutputRecentHistoryStructure() {
  auto history = MetaObj::MetaStruct::New("SmiHistory");
  history->SetField("cpuId", MetaObj::MetaInt::New());
  history->SetField("samplelist", MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetSampleStructure()));
  return history;
}

void SmiHistoryGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                    const std::shared_ptr<CallSpec::Output> &output) {
  try {
    const std::int64_t cpuId = input->GetParameterInt("cpu");
    auto history = GetOutputRecentHistoryStructure();
    auto samples = MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetSampleStructure());
    const OstrelCtl::Reliability::SmiPcpuRecord record = ReadSmiRecord(cpuId);
    history->SetField("cpuId", cpuId);

    for (std::size_t i = 0; i < std::size(record.samples); ++i) {
      auto sample = GetSampleStructure();
      sample->SetField("sample", i);
      sample->SetField("timestampTC", record.samples[i].timestampTC);
      sample->SetField("smiCount", record.samples[i].smiCount);
      samples->Add(sample);
    }
    history->SetField("samplelist", samples);
    output->SetRootObject(history);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Invalid CPU ID: ", error.what()));
  }
}

}  // namespace TarselCli::Hardware
