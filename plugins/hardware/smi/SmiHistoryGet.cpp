#include "SmiHistoryGet.h"

#include <iterator>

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

struct SampleRow {
  std::size_t index;
  const SmiSample &sample;
};

struct HistoryRow {
  std::int64_t cpuId;
  const SmiPcpuRecord &record;
};

// Every sample of the record in the order the kernel stored them.
std::vector<SampleRow> SampleRows(const SmiPcpuRecord &record) {
  std::vector<SampleRow> rows;
  for (std::size_t i = 0; i < std::size(record.samples); ++i) rows.push_back({i, record.samples[i]});
  return rows;
}

using SampleColumns = AutoCli::Columns<const SampleRow>;
using HistoryColumns = AutoCli::Columns<const HistoryRow>;

const SampleColumns &Samples() {
  static const SampleColumns columns(
      "SmiSample",
      {
          SampleColumns::Int("sample", [](const SampleRow &row) { return row.index; }).Printf("%ld"),
          SampleColumns::Int("timestampTC", [](const SampleRow &row) { return row.sample.timestampTC; }).Printf("%ld"),
          SampleColumns::Int("smiCount", [](const SampleRow &row) { return row.sample.smiCount; }).Printf("%ld"),
      });
  return columns;
}

const HistoryColumns &History() {
  static const HistoryColumns columns(
      "SmiHistory", {
                        HistoryColumns::Int("cpuId", [](const HistoryRow &row) { return row.cpuId; }),
                        HistoryColumns::Records("samplelist", Samples(),
                                                [](const HistoryRow &row) { return SampleRows(row.record); }),
                    });
  return columns;
}

}  // namespace

std::shared_ptr<SmiHistoryGet> SmiHistoryGet::New() { return std::shared_ptr<SmiHistoryGet>(new SmiHistoryGet()); }

SmiHistoryGet::SmiHistoryGet() {
  SetDescription("Get the SMI history for a CPU. ");
  History().SetDefaults(*this);
}

std::shared_ptr<CallSpec::InputSpec> SmiHistoryGet::GetInputSpecInternal() {
  return NewCpuInputSpec("The ID of the PCPU to query for SMI history.");
}

std::shared_ptr<CallSpec::OutputSpec> SmiHistoryGet::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(GetOutputRecentHistoryStructure());
  return spec;
}

std::shared_ptr<MetaObj::MetaStruct> SmiHistoryGet::GetSampleStructure() { return Samples().Template(); }

std::shared_ptr<MetaObj::MetaStruct> SmiHistoryGet::GetOutputRecentHistoryStructure() { return History().Template(); }

void SmiHistoryGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                    const std::shared_ptr<CallSpec::Output> &output) {
  try {
    const std::int64_t cpuId = input->GetParameterInt("cpu");
    const SmiPcpuRecord record = ReadSmiRecord(cpuId);
    output->SetRootObject(History().Record(HistoryRow{cpuId, record}));
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Invalid CPU ID: ", error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
