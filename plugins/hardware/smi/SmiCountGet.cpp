#include "SmiCountGet.h"

#include <span>

#include "SmiShared.h"
#include "cpu/CpuInputSpec.h"
#include "kestrix/Columns.h"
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

struct CountRow {
  std::int64_t cpuId;
  const SmiSample &latest;
};

using SampleColumns = AutoCli::Columns<const SmiSample>;
using CountColumns = AutoCli::Columns<const CountRow>;

const SampleColumns &Samples() {
  static const SampleColumns columns(
      "SmiSample",
      {
          SampleColumns::Int("timestampTC", [](const SmiSample &sample) { return sample.timestampTC; }).Printf("%ld"),
          SampleColumns::Int("smiCount", [](const SmiSample &sample) { return sample.smiCount; }).Printf("%ld"),
      });
  return columns;
}

const CountColumns &Counts() {
  static const CountColumns columns(
      "SmiCount", {
                      CountColumns::Int("cpuId", [](const CountRow &row) { return row.cpuId; }),
                      CountColumns::Records("SMI Count Data", Samples(),
                                            [](const CountRow &row) { return std::span(&row.latest, 1); }),
                  });
  return columns;
}

}  // namespace

std::shared_ptr<SmiCountGet> SmiCountGet::New() { return std::shared_ptr<SmiCountGet>(new SmiCountGet()); }

SmiCountGet::SmiCountGet() {
  SetDescription("Get the SMI count for a CPU. ");
  Counts().SetDefaults(*this);
}

std::shared_ptr<CallSpec::InputSpec> SmiCountGet::GetInputSpecInternal() {
  return NewCpuInputSpec("The ID of the PCPU to query for SMI count.");
}

std::shared_ptr<CallSpec::OutputSpec> SmiCountGet::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(GetOutputSmiStructure());
  return spec;
}

std::shared_ptr<MetaObj::MetaStruct> SmiCountGet::GetSampleStructure() { return Samples().Template(); }

std::shared_ptr<MetaObj::MetaStruct> SmiCountGet::GetOutputSmiStructure() { return Counts().Template(); }

void SmiCountGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                  const std::shared_ptr<CallSpec::Output> &output) {
  try {
    const std::int64_t cpuId = input->GetParameterInt("cpu");
    const SmiPcpuRecord record = ReadSmiRecord(cpuId);
    output->SetRootObject(Counts().Record(CountRow{cpuId, LatestSample(record)}));
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Invalid CPU ID: ", error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
