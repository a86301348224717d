#include "SmiCountGet.h"

#include "SmiShared.h"
#include "cpu/CpuInputSpec.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

using OstrelCtl::Reliability::SmiPcpuRecord;
using OstrelCtl::Reliability::SmiSample;

// The newest sample by time stamp, wherever the kernel stored it; on equal
// stamps the first.
const SmiSample &LatestSample(const SmiPcpuRecord &record) {
  const SmiSample *latest = &record.samples[0];
  for (const SmiSample &sample : record.samples)
    if (sample.timestampTC > latest->timestampTC) latest = &sample;
  return *latest;
}

}  // namespace

std::shared_ptr<SmiCountGet> SmiCountGet::New() { return std::shared_ptr<SmiCountGet>(new SmiCountGet()); }

SmiCountGet::SmiCountGet() {
  SetDescription("Get the SMI count for a CPU. ");
  SetDefaultOutputFormatter("simple");
  SetDefaultOutputParameter("fields:SmiCount", "cpuId,SMI Count Data");
  SetDefaultOutputParameter("fields:SmiSample", "timestampTC,smiCount");
  SetDefaultOutputParameter("printf:SmiSample.timestampTC", "%ld");
  SetDefaultOutputParameter("printf:SmiSample.smiCount", "%ld");
}

std::shared_ptr<CallSpec::InputSpec> SmiCountGet::GetInputSpecInternal() {
  return NewCpuInputSpec("The ID of the PCPU to query for SMI count.");
}

std::shared_ptr<CallSpec::OutputSpec> SmiCountGet::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(GetOutputSmiStructure());
  return spec;
}

std::shared_ptr<MetaObj::MetaStruct> SmiCountGet::GetSampleStructure() {
  auto sample = MetaObj::MetaStruct::New("SmiSample");
  sample->SetField("timestampTC", MetaObj::MetaInt::New());
  sample->SetField("smiCount", MetaObj::MetaInt::New());
  return sample;
}

std::shared_ptr<MetaObj::MetaStruct> SmiCountGet::GetOutputSmiStructure() {
  auto smiCount = MetaObj::MetaStruct::New("SmiCount");
  smiCount->SetField("cpuId", MetaObj::MetaInt::New());
  smiCount->SetField("SMI Count Data", MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetSampleStructure()));
  return smiCount;
}

void SmiCountGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                  const std::shared_ptr<CallSpec::Output> &output) {
  try {
    const std::int64_t cpuId = input->GetParameterInt("cpu");
    auto smiCount = GetOutputSmiStructure();
    auto samples = MetaObj::MetaList::New(MetaObj::MetaType::Struct, GetSampleStructure());
    const SmiPcpuRecord record = ReadSmiRecord(cpuId);
    smiCount->SetField("cpuId", cpuId);

    const SmiSample &latest = LatestSample(record);
    auto sample = GetSampleStructure();
    sample->SetField("timestampTC", latest.timestampTC);
    sample->SetField("smiCount", latest.smiCount);
    samples->Add(sample);
    smiCount->SetField("SMI Count Data", samples);
    output->SetRootObject(smiCount);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Invalid CPU ID: ", error.what()));
  }
}

}  // namespace TarselCli::Hardware
