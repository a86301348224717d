// The "openmetrics" renderer: records as gauges and info labels, and one
// document for the runs of a batch.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "kestrix/Formatter.h"
#include "kestrix/MetaObj.h"

namespace KestrixTest {
namespace {

using Kestrix::Format::FindFormatter;
using Kestrix::Format::OutputParameters;
using Kestrix::MetaObj::MetaList;
using Kestrix::MetaObj::MetaStruct;
using Kestrix::MetaObj::MetaType;

// A list of one VM holding a list of disks; "labels:" names Id, the disks
// have no identifying field.
std::shared_ptr<MetaList> Machines(const std::string &name) {
  auto diskTemplate = MetaStruct::New("Disk");
  diskTemplate->SetField("Size", 0);
  auto disk = MetaStruct::New("Disk");
  disk->SetField("Size", 1024);
  auto disks = MetaList::New(MetaType::Struct, diskTemplate);
  disks->Add(disk);

  auto machine = MetaStruct::New("VMInfo");
  machine->SetField("Id", 7);
  machine->SetField("Name", name);
  machine->SetField("Running", true);
  machine->SetField("CPU Speed", 2000);
  machine->SetField("vCPU Count", 4);
  auto tags = MetaList::New(MetaType::String);
  tags->AddAll({"prod", "eu"});
  machine->SetField("Tags", tags);
  machine->SetField("Disks", disks);
  auto list = MetaList::New(MetaType::Struct, MetaStruct::New("VMInfo"));
  list->Add(machine);
  return list;
}

OutputParameters Hints() {
  OutputParameters hints;
  hints.Set("labels:VMInfo", "Id");
  hints.Set("units:VMInfo.CPU Speed", "Hz");
  hints.Set("units:Disk.Size", "Bytes");
  return hints;
}

std::string Document(const std::function<void(Kestrix::Format::DocumentWriter &)> &runs) {
  std::ostringstream out;
  auto document = FindFormatter("openmetrics")->OpenDocument(out);
  runs(*document);
  EXPECT_EQ(out.str(), "") << "nothing before Close";
  document->Close();
  return out.str();
}

TEST(OpenMetrics, RecordGivesGaugesWithUnitsInfoLabelsAndItsIdentifyingLabels) {
  auto shape = MetaStruct::New("VMInfo");
  shape->SetField("Running", false);
  shape->DescribeField("Running", "Whether it runs.");
  const std::string text = Document([&](auto &document) {
    document.AddResult({"host vm list", "host vm list"}, *Machines("web"), shape.get(), Hints());
  });
  EXPECT_EQ(text,
            "# HELP rivivodoz_vm_list_running Whether it runs.\n"
            "# TYPE rivivodoz_vm_list_running gauge\n"
            "rivivodoz_vm_list_running{id=\"7\"} 1\n"
            "# HELP rivivodoz_vm_list_cpu_speed_hertz VMInfo CPU Speed.\n"
            "# TYPE rivivodoz_vm_list_cpu_speed_hertz gauge\n"
            "rivivodoz_vm_list_cpu_speed_hertz{id=\"7\"} 2000\n"
            "# HELP rivivodoz_vm_list_v_cpus VMInfo vCPU Count.\n"
            "# TYPE rivivodoz_vm_list_v_cpus gauge\n"
            "rivivodoz_vm_list_v_cpus{id=\"7\"} 4\n"
            "# HELP rivivodoz_vm_list_disk_size_bytes Disk Size.\n"
            "# TYPE rivivodoz_vm_list_disk_size_bytes gauge\n"
            "rivivodoz_vm_list_disk_size_bytes{id=\"7\",index=\"0\"} 1024\n"
            "# HELP rivivodoz_vm_list_info Text fields of the VMInfo record as labels; always 1.\n"
            "# TYPE rivivodoz_vm_list_info gauge\n"
            "rivivodoz_vm_list_info{id=\"7\",name=\"web\",tags=\"prod,eu\"} 1\n"
            "# HELP rivivodoz_up Whether the rivivodoz command line of the labels ran without error (1), or failed "
            "and gave no metrics (0).\n"
            "# TYPE rivivodoz_up gauge\n"
            "rivivodoz_up{command=\"host vm list\",line=\"host vm list\"} 1\n");
}

// Each command has families of its own, even where two give the same
// record: their labels differ, and so do their meanings. A family is written
// once, whichever lines gave it, with the same labels in every sample; a
// sample given twice is written once, and a failed run adds only its
// rivivodoz_up sample, one for each line.
// A gauge says each word once, names what a count counts, and never ends as
// a counter's, a histogram's or a summary's series does.
TEST(OpenMetrics, GaugeNamesSayEachWordOnceAndNameWhatACountCounts) {
  const std::pair<const char *, const char *> cases[] = {
      {"Physical Memory", "rivivodoz_memory_physical"},  // the family says "memory"
      {"NUMA Node Count", "rivivodoz_memory_numa_nodes"},
      {"Policy Count", "rivivodoz_memory_policies"},
      {"Box Count", "rivivodoz_memory_boxes"},
      {"Memory", "rivivodoz_memory_memory"},  // no word would be left
      {"Count", "rivivodoz_memory_count_value"},
      {"Pages Total", "rivivodoz_memory_pages_total_value"},
  };
  for (const auto &[field, name] : cases) {
    auto record = MetaStruct::New("MemoryInfo");
    record->SetField(field, 1);
    const std::string text = Document([&](auto &document) {
      document.AddResult({"host memory get", "host memory get"}, *record, nullptr, OutputParameters());
    });
    EXPECT_NE(text.find(std::string("# TYPE ") + name + " gauge\n" + name + " 1\n"), std::string::npos)
        << field << ":\n"
        << text;
  }
}

TEST(OpenMetrics, DocumentKeepsEachCommandsFamiliesAndEndsWithTheUpOfEachLine) {
  auto summary = MetaStruct::New("VMInfo");
  summary->SetField("Running", false);
  summary->SetField("Owner", "ops");
  const std::string text = Document([&](auto &document) {
    document.AddResult({"host vm list", "host vm list"}, *Machines("web"), nullptr, Hints());
    document.AddFailure({"host vm get --id 9", "host vm get --id 9"});
    document.AddResult({"host vm summary get", "host vm summary get"}, *summary, nullptr, OutputParameters());
    document.AddResult({"host vm list", "host vm list --sysroot /srv/b"}, *Machines("db"), nullptr, Hints());
    document.AddResult({"host vm list", "host vm list"}, *Machines("web"), nullptr, Hints());
    document.AddFailure({"host vm list", "host vm list --sysroot /srv/b"});
  });
  EXPECT_NE(text.find("# TYPE rivivodoz_vm_list_running gauge\n"
                      "rivivodoz_vm_list_running{id=\"7\"} 1\n"
                      "# HELP"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("# TYPE rivivodoz_vm_list_info gauge\n"
                      "rivivodoz_vm_list_info{id=\"7\",name=\"web\",tags=\"prod,eu\"} 1\n"
                      "rivivodoz_vm_list_info{id=\"7\",name=\"db\",tags=\"prod,eu\"} 1\n"
                      "# HELP"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("# TYPE rivivodoz_vm_summary_running gauge\n"
                      "rivivodoz_vm_summary_running 0\n"
                      "# HELP rivivodoz_vm_summary_info Text fields of the VMInfo record as labels; always 1.\n"
                      "# TYPE rivivodoz_vm_summary_info gauge\n"
                      "rivivodoz_vm_summary_info{owner=\"ops\"} 1\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.substr(text.find("rivivodoz_up{")),
            "rivivodoz_up{command=\"host vm list\",line=\"host vm list\"} 1\n"
            "rivivodoz_up{command=\"host vm get --id 9\",line=\"host vm get --id 9\"} 0\n"
            "rivivodoz_up{command=\"host vm summary get\",line=\"host vm summary get\"} 1\n"
            "rivivodoz_up{command=\"host vm list\",line=\"host vm list --sysroot /srv/b\"} 0\n");
  EXPECT_EQ(text.find("# TYPE rivivodoz_vm_list_running"), text.rfind("# TYPE rivivodoz_vm_list_running"));
}

// Label values keep their text, but what the format cannot carry or a
// terminal would obey becomes U+FFFD.
TEST(OpenMetrics, LabelValuesAreEscapedAsTheFormatSays) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"two\nlines", "two\\nlines"},
      {"esc\x1b[2J", "esc\xef\xbf\xbd[2J"},
      {"bad\xff utf-8", "bad\xef\xbf\xbd utf-8"},
      {"rtl\xe2\x80\xaeoverride", "rtl\xef\xbf\xbdoverride"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto &[raw, written] : cases) {
    auto record = MetaStruct::New("Host");
    record->SetField("Name", raw);
    std::ostringstream out;
    FindFormatter("openmetrics")->Render(*record, {OutputParameters(), 0}, out);
    EXPECT_NE(out.str().find("rivivodoz_host_info{name=\"" + written + "\"} 1\n"), std::string::npos) << raw << "\n"
                                                                                                      << out.str();
  }
}

}  // namespace
}  // namespace KestrixTest
