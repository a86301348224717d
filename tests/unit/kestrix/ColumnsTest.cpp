// Column tables: one table gives a record's template, its filled records and
// its command's rendering hints.

#include <gtest/gtest.h>

#include "TestTree.h"
#include "kestrix/Columns.h"
#include "kestrix/Formatter.h"

namespace KestrixTest {
namespace {

using Kestrix::AutoCli::Columns;
using Kestrix::AutoCli::Heading;
using Kestrix::MetaObj::MetaBool;
using Kestrix::MetaObj::MetaInt;
using Kestrix::MetaObj::MetaList;
using Kestrix::MetaObj::MetaString;
using Kestrix::MetaObj::MetaStruct;

// Source types for the column getters: Disk feeds kDisks, and Machine holds a list of them.
struct Disk {
  std::string path;
  std::uint64_t size;
};

struct Machine {
  std::string name;
  std::uint8_t id;
  bool running;
  std::vector<std::string> tags;
  std::vector<Disk> disks;
};

// kDisks makes the "Disk" record and also serves as the element shape of the "Disks" column of
// kMachines.
const Columns<const Disk> kDisks(
    "Disk", {
                Columns<const Disk>::Text("Path", [](const Disk &d) { return d.path; }).Means("Where the disk is."),
                Columns<const Disk>::Int("Size", [](const Disk &d) { return d.size; })
                    .Units("Bytes")
                    .Means("Capacity of the disk."),
            });

using MachineColumns = Columns<const Machine>;
// "Owner" has no getter, so filled records keep its empty value. It is Hidden, so SetDefaults
// leaves it out of "fields:VM". "Id" Leads, so it moves to the front of the shown fields, and
// Identifies, so it goes into "labels:VM". Its Printf becomes "printf:VM.Id", and the Heading
// becomes "header:VM".
const MachineColumns kMachines(
    "VM", Heading{"VM %Name%"},
    {
        MachineColumns::Text("Name", [](const Machine &m) { return m.name; }).Means("Name of the machine."),
        MachineColumns::Text("Owner").Hidden().Means("Who runs it."),
        MachineColumns::Int("Id", [](const Machine &m) { return m.id; })
            .Means("Its number.")
            .Printf("%#x")
            .Leads()
            .Identifies(),
        MachineColumns::Bool("Running", [](const Machine &m) { return m.running; }).Means("Whether it runs."),
        MachineColumns::Texts("Tags", [](const Machine &m) { return m.tags; }).Means("Labels given to it."),
        MachineColumns::Records("Disks", kDisks, [](const Machine &m) -> const std::vector<Disk> & { return m.disks; })
            .Means("Its disks."),
    });

// Collects the field names in the order GetFields gives them, so two records' shapes can be
// compared.
std::vector<std::string> FieldNames(const MetaStruct &record) {
  std::vector<std::string> names;
  for (const auto &[name, value] : record.GetFields()) names.push_back(name);
  return names;
}

TEST(Columns, TemplateHoldsEveryColumnEmptyInOrder) {
  // Template holds every column, the hidden Owner included, in declaration order. Id starts at 0,
  // and Disks is an empty list whose element template has the Disk fields.
  const auto shape = kMachines.Template();
  EXPECT_EQ(shape->GetName(), "VM");
  EXPECT_EQ(FieldNames(*shape), (std::vector<std::string>{"Name", "Owner", "Id", "Running", "Tags", "Disks"}));
  EXPECT_EQ(std::static_pointer_cast<MetaInt>(shape->GetField("Id"))->GetValue(), 0);
  const auto disks = std::static_pointer_cast<MetaList>(shape->GetField("Disks"));
  EXPECT_TRUE(disks->GetItems().empty());
  EXPECT_EQ(FieldNames(*disks->GetTemplate()), (std::vector<std::string>{"Path", "Size"}));
  // Each call builds a fresh template.
  EXPECT_NE(kMachines.Template(), shape);
}

TEST(Columns, RecordFillsEachColumnFromTheSource) {
  // id 0xfe fits the uint8_t field and comes back as 254 in the MetaInt. Owner has no getter, so
  // it stays empty.
  const Machine web{"web", 0xfe, true, {"prod", "eu"}, {{"/a", 1}, {"/b", 2}}};
  const auto record = kMachines.Record(web);
  EXPECT_EQ(FieldNames(*record), FieldNames(*kMachines.Template()));
  EXPECT_EQ(std::static_pointer_cast<MetaString>(record->GetField("Name"))->GetValue(), "web");
  EXPECT_EQ(std::static_pointer_cast<MetaString>(record->GetField("Owner"))->GetValue(), "");
  EXPECT_EQ(std::static_pointer_cast<MetaInt>(record->GetField("Id"))->GetValue(), 0xfe);
  EXPECT_TRUE(std::static_pointer_cast<MetaBool>(record->GetField("Running"))->GetValue());
  EXPECT_EQ(std::static_pointer_cast<MetaList>(record->GetField("Tags"))->GetItems().size(), 2u);
  const auto disks = std::static_pointer_cast<MetaList>(record->GetField("Disks"));
  ASSERT_EQ(disks->GetItems().size(), 2u);
  // The items of Disks are records made by kDisks, which is why the cast to MetaStruct can read
  // their fields.
  const auto &second = static_cast<const MetaStruct &>(*disks->GetItems()[1]);
  EXPECT_EQ(std::static_pointer_cast<MetaString>(second.GetField("Path"))->GetValue(), "/b");
  EXPECT_EQ(std::static_pointer_cast<MetaInt>(second.GetField("Size"))->GetValue(), 2);
}

TEST(Columns, SetDefaultsGivesHeadingShownAndIdentifyingFieldsFormatsAndInnerRecords) {
  auto command = TestCommand::New("C.");
  kMachines.SetDefaults(*command);
  // The vector comparison fixes the order: header, fields, labels and printf for VM, then fields
  // and units for the inner Disk. Disk has no Printf, Leads or Identifies, so it gives only its
  // fields and its units.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"header:VM", "VM %Name%"},   {"fields:VM", "Id,Name,Running,Tags,Disks"},
      {"labels:VM", "Id"},          {"printf:VM.Id", "%#x"},
      {"fields:Disk", "Path,Size"}, {"units:Disk.Size", "Bytes"}};
  EXPECT_EQ(command->GetDefaultOutputParameters(), expected);
  // The hints fit the shape they were made from.
  Kestrix::Format::OutputParameters hints;
  // Feeding the hints back through Validate against a list from NewList checks that every record
  // and field they name exists in the shape.
  for (const auto &[key, value] : expected) hints.Set(key, value);
  EXPECT_NO_THROW(hints.Validate(kMachines.NewList().get()));
}

// Help, the manual and the schemas read what each field means from the
// template; filled records go without.
TEST(Columns, TemplateDescribesEachFieldWithItsColumnsMeaning) {
  const auto shape = kMachines.Template();
  std::vector<std::string> meanings;
  for (const auto &[name, value] : shape->GetFields()) meanings.push_back(shape->GetFieldDescription(name));
  EXPECT_EQ(meanings, (std::vector<std::string>{"Name of the machine.", "Who runs it.", "Its number.",
                                                "Whether it runs.", "Labels given to it.", "Its disks."}));
  const auto disk = std::static_pointer_cast<MetaList>(shape->GetField("Disks"))->GetTemplate();
  EXPECT_EQ(disk->GetFieldDescription("Path"), "Where the disk is.");
  EXPECT_EQ(disk->GetFieldDescription("Size"), "Capacity of the disk.");
  // A record filled from a source carries no descriptions, so GetFieldDescription gives an empty
  // text.
  EXPECT_EQ(kMachines.Record(Machine{"web", 1, true, {}, {}})->GetFieldDescription("Name"), "");
}

TEST(Columns, RefusesAColumnNamedTwiceOrNotSayingInOneLineWhatItMeans) {
  using DiskColumns = Columns<const Disk>;
  // path() builds a fresh valid column on each call, so the cases can use it twice.
  const auto path = [] { return DiskColumns::Text("Path").Means("Where it is."); };
  EXPECT_NO_THROW(DiskColumns("Disk", {path(), DiskColumns::Text("Size").Means("How big.")}));
  const std::string unsaid = "column 'Size' of Disk does not say in one line what it means";
  // Each case must make the constructor throw std::invalid_argument with exactly this text. The
  // cases are a duplicate name, a missing meaning, an empty meaning and a meaning on two lines.
  const std::pair<std::vector<DiskColumns::Column>, std::string> refused[] = {
      {{path(), path()}, "column 'Path' of Disk named twice"},
      {{path(), DiskColumns::Text("Size")}, unsaid},
      {{path(), DiskColumns::Text("Size").Means("")}, unsaid},
      {{path(), DiskColumns::Text("Size").Means("How big.\nIn bytes.")}, unsaid},
  };
  for (const auto &[columns, message] : refused) {
    // ADD_FAILURE is reached only if the table was built without throwing.
    try {
      const DiskColumns table("Disk", columns);
      ADD_FAILURE() << message;
    } catch (const std::invalid_argument &error) {
      EXPECT_EQ(error.what(), message);
    }
  }
}

}  // namespace
}  // namespace KestrixTest
