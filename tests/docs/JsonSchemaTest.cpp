// Schemas read from a command's declared result shape and rendering defaults.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "JsonSchema.h"
#include "kestrix/MetaObj.h"

namespace {

using namespace Kestrix::MetaObj;
using Rivivodoz::Docgen::Json;

// A list of "Disk" records: a hidden field, a unit, a list of strings, a
// nested record that appears twice and fields described or not.
class DiskList final : public Kestrix::AutoCli::Command {
 public:
  // The default fields omit Serial and Others, so the schema marks both as hidden and leaves them
  // out of required. The unit default adds x-unit and the In Bytes. sentence to the description of
  // Size.
  DiskList() {
    SetDescription("List disks.");
    SetDefaultOutputParameter("fields:Disk", "Name,Size,Paths,Primary");
    SetDefaultOutputParameter("units:Disk.Size", "Bytes");
  }
  std::shared_ptr<Kestrix::CallSpec::InputSpec> GetInputSpecInternal() override {
    return Kestrix::CallSpec::InputSpec::New();
  }
  // Location is used both as Primary and as the item type of Others. The schema defines it once in
  // $defs and refers to it by $ref from both places. A field with no DescribeField call, like
  // Paths, gets no description unless it is hidden.
  std::shared_ptr<Kestrix::CallSpec::OutputSpec> GetOutputSpecInternal() override {
    auto location = MetaStruct::New("Location");
    location->SetField("Slot", MetaInt::New());
    location->DescribeField("Slot", "Number of the slot.");
    auto disk = MetaStruct::New("Disk");
    disk->SetField("Name", MetaString::New());
    disk->SetField("Size", MetaInt::New());
    disk->SetField("Serial", MetaString::New());
    disk->SetField("Paths", MetaList::New(MetaType::String));
    disk->SetField("Primary", location);
    disk->SetField("Others", MetaList::New(MetaType::Struct, location));
    disk->DescribeField("Name", "Name of the disk.");
    disk->DescribeField("Size", "Capacity.");
    disk->DescribeField("Serial", "Serial number.");
    auto spec = Kestrix::CallSpec::OutputSpec::New();
    spec->SetRootObject(MetaList::New(MetaType::Struct, disk));
    return spec;
  }
  // Nothing runs here: schema generation reads only the description, the defaults and the specs.
  void ExecuteInternal(const std::shared_ptr<Kestrix::CallSpec::Input> &,
                       const std::shared_ptr<Kestrix::CallSpec::Output> &) override {}
};

std::shared_ptr<Kestrix::AutoCli::Namespace> Tree() {
  auto root = Kestrix::AutoCli::Namespace::New();
  // The command path storage list gives the schema title rivivodoz storage list and the file name
  // storage-list.json.
  root->SubNamespace("storage")->RegisterNamespaceNode(std::make_shared<DiskList>(), "list");
  return root;
}

TEST(CommandSchema, DescribesTheJsonResultOfTheDeclaredShape) {
  const auto root = Tree();
  auto &command =
      static_cast<Kestrix::AutoCli::CommandSpec &>(*root->GetNamespaceNode("storage")->GetNamespaceNode("list"));
  // Compared unordered: the order of keys is not part of a schema.
  const nlohmann::json expected = nlohmann::json::parse(R"({
    "$schema": "https://json-schema.org/draft/2020-12/schema",
    "title": "rivivodoz storage list",
    "description": "List disks.",
    "type": "array",
    "items": {"$ref": "#/$defs/Disk"},
    "$defs": {
      "Location": {"type": "object", "title": "Location",
                   "properties": {"Slot": {"type": "integer", "description": "Number of the slot."}},
                   "required": ["Slot"], "additionalProperties": false},
      "Disk": {
        "type": "object",
        "title": "Disk",
        "properties": {
          "Name": {"type": "string", "description": "Name of the disk."},
          "Size": {"type": "integer", "x-unit": "Bytes", "description": "Capacity. In Bytes."},
          "Serial": {"type": "string", "description": "Serial number. Hidden by default: the simple and table formats show it only when --format-param fields:Disk=... names it."},
          "Paths": {"type": "array", "items": {"type": "string"}},
          "Primary": {"$ref": "#/$defs/Location"},
          "Others": {"type": "array", "items": {"$ref": "#/$defs/Location"}, "description": "Hidden by default: the simple and table formats show it only when --format-param fields:Disk=... names it."}
        },
        "required": ["Name", "Size", "Paths", "Primary"],
        "additionalProperties": false
      }
    }
  })");
  // Dumping and parsing again yields a plain json value. nlohmann compares objects by key, so key
  // order does not matter, but arrays such as required must match element by element, in order.
  EXPECT_EQ(nlohmann::json::parse(Rivivodoz::Docgen::CommandSchema(command).dump()), expected);
}

TEST(WriteSchemas, WritesOneFilePerCommandAndTheErrorDocuments) {
  const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "schemas";
  // Cleared first so that files left by an earlier run cannot appear in the listing.
  std::filesystem::remove_all(folder);
  Rivivodoz::Docgen::WriteSchemas(Tree(), folder);
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // There is one file per command, here only storage-list.json, plus batch-line, errors and
  // fields, which name no command of the tree.
  EXPECT_EQ(names, (std::vector<std::string>{"batch-line.json", "errors.json", "fields.json", "storage-list.json"}));

  const Json errors = Json::parse(std::ifstream(folder / "errors.json"));
  EXPECT_EQ(errors["$ref"], "#/$defs/Errors");
  // Arrays compare in order, so the error kinds must appear in exactly this order.
  EXPECT_EQ(errors["$defs"]["Error"]["properties"]["kind"]["enum"],
            Json::parse(R"(["error", "absent", "permission", "invalid", "busy"])"));
  EXPECT_EQ(errors["$defs"]["Error"]["required"], Json::parse(R"(["message", "kind"])"));

  // fields.json describes an array of Field records, each requiring a name, a type and a
  // description.
  const Json fields = Json::parse(std::ifstream(folder / "fields.json"));
  EXPECT_EQ(fields["type"], "array");
  EXPECT_EQ(fields["items"]["$ref"], "#/$defs/Field");
  EXPECT_EQ(fields["$defs"]["Field"]["required"], Json::parse(R"(["name", "type", "description"])"));
  EXPECT_EQ(fields["$defs"]["Field"]["properties"]["type"]["enum"],
            Json::parse(R"(["string", "integer", "boolean", "record", "list"])"));
}

}  // namespace
