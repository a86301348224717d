/*
 * Turns declared result shapes into JSON Schema documents and writes them to disk. Hints collects
 * a command's default output parameters. SchemaBuilder walks a MetaObject shape recursively, asks
 * Hints whether each record field is hidden and what its unit is, and defines each record once in
 * $defs. Document wraps the builder's output with the dialect, title and description. The error,
 * field-list and batch-line schemas reuse Document and then patch enumerations into its $defs, and
 * WriteSchemas walks the tree to write one file per command and then the fixed documents.
 */
#include "JsonSchema.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Documentation.h"
#include "kestrix/CommandLine.h"
#include "kestrix/Formatter.h"
#include "kestrix/MetaObj.h"

namespace Rivivodoz::Docgen {
namespace {

using namespace Kestrix::MetaObj;

// The dialect that every schema here declares under $schema, including the hand-built batch-line
// schema.
const char kDialect[] = "https://json-schema.org/draft/2020-12/schema";

// The rendering defaults that the schema documents: which fields the text
// formats show and which unit a field has.
class Hints {
 public:
  // A null command leaves both maps empty, as the error and field-list schemas need. Every default
  // output parameter is kept. A key that starts with "units:" (rfind at position 0 tests the
  // prefix) also stores its value under the rest of the key, so "units:Cpu.freq" with the value
  // MHz maps "Cpu.freq" to MHz.
  explicit Hints(const Kestrix::AutoCli::CommandSpec *command) {
    if (!command) return;
    for (const auto &[key, value] : command->GetDefaultOutputParameters()) {
      parameters_.Set(key, value);
      if (key.rfind(kUnits, 0) == 0) units_.emplace(key.substr(std::strlen(kUnits)), value);
    }
  }

  // The list of shown fields is recomputed from the parameters on every call. A field counts as
  // hidden when that list does not name it.
  bool IsHidden(const MetaStruct &record, const std::string &field) const {
    const std::vector<std::string> shown = parameters_.FieldsOf(record);
    return std::find(shown.begin(), shown.end(), field) == shown.end();
  }

  // Looks up the "Record.field" key that the constructor stored after removing the "units:"
  // prefix.
  std::optional<std::string> UnitOf(const MetaStruct &record, const std::string &field) const {
    const auto found = units_.find(record.GetName() + "." + field);
    if (found == units_.end()) return std::nullopt;
    return found->second;
  }

 private:
  static constexpr const char *kUnits = "units:";
  Kestrix::Format::OutputParameters parameters_;
  std::map<std::string, std::string> units_;  // by "Record.Field"
};

// Builds the schema of one shape, collecting its records as "$defs".
class SchemaBuilder {
 public:
  explicit SchemaBuilder(const Hints &hints) : hints_(hints) {}

  // Scalars map to their JSON type, a list without a template is documented as an array of
  // strings, and a record becomes a $ref into $defs. A type that the switch does not return for
  // yields {}, which accepts any value.
  Json Of(const MetaObject &shape) {
    switch (shape.GetType()) {
      case MetaType::String: return {{"type", "string"}};
      case MetaType::Int: return {{"type", "integer"}};
      case MetaType::Bool: return {{"type", "boolean"}};
      case MetaType::List: {
        const auto &list = static_cast<const MetaList &>(shape);
        const Json items = list.GetTemplate() ? Of(*list.GetTemplate()) : Json{{"type", "string"}};
        return {{"type", "array"}, {"items", items}};
      }
      case MetaType::Struct: return Reference(static_cast<const MetaStruct &>(shape));
    }
    return Json::object();
  }

  Json &Definitions() { return definitions_; }

 private:
  // A record is defined once under its name, however often it appears.
  Json Reference(const MetaStruct &record) {
    if (!definitions_.contains(record.GetName())) {
      definitions_[record.GetName()] = nullptr;  // reserved first: a record may hold itself
      // A recursive call for a field of this same record finds the null placeholder, returns a
      // $ref and stops. This assignment then replaces the placeholder with the full definition.
      definitions_[record.GetName()] = Record(record);
    }
    return {{"$ref", "#/$defs/" + record.GetName()}};
  }

  // For each field, the notes (its description, its unit, and whether it is hidden) are joined
  // with single spaces into one description. Only fields shown by default go into required, and
  // additionalProperties false rejects any key that is not declared.
  Json Record(const MetaStruct &record) {
    Json properties = Json::object();
    Json required = Json::array();
    for (const auto &[name, value] : record.GetFields()) {
      Json property = Of(*value);
      std::vector<std::string> notes;
      if (const std::string &meaning = record.GetFieldDescription(name); !meaning.empty()) notes.push_back(meaning);
      if (const std::optional<std::string> unit = hints_.UnitOf(record, name)) {
        notes.push_back("In " + *unit + ".");
        property["x-unit"] = *unit;
      }
      if (hints_.IsHidden(record, name))
        notes.push_back("Hidden by default: the simple and table formats show it only when --format-param fields:" +
                        record.GetName() + "=... names it.");
      else
        required.push_back(name);
      if (!notes.empty()) {
        std::string description;
        // Example: the notes "Clock speed" and "In MHz." join to "Clock speed In MHz.", with no
        // separator before the first note.
        for (const std::string &note : notes) description += (description.empty() ? "" : " ") + note;
        property["description"] = description;
      }
      properties[name] = std::move(property);
    }
    return {{"type", "object"},
            {"title", record.GetName()},
            {"properties", std::move(properties)},
            {"required", std::move(required)},
            {"additionalProperties", false}};
  }

  const Hints &hints_;
  Json definitions_ = Json::object();
};

// update merges the builder's top-level keys into the schema, so a record shape's root becomes its
// $ref alongside $schema and title. A null shape leaves the schema unconstrained.
Json Document(const std::string &title, const std::string &description, const MetaObject *shape, const Hints &hints) {
  Json schema = {{"$schema", kDialect}, {"title", title}};
  if (!description.empty()) schema["description"] = description;
  if (!shape) return schema;  // declares no result: anything goes
  SchemaBuilder builder(hints);
  schema.update(builder.Of(*shape));
  // Definitions is moved out only after update, because the root $ref points into it. A scalar
  // shape, or a list of scalars, produces no $defs.
  if (!builder.Definitions().empty()) schema["$defs"] = std::move(builder.Definitions());
  return schema;
}

// The stream is closed before it is tested, so that a failure while flushing is also caught and
// reported as a runtime_error.
void WriteFile(const std::filesystem::path &file, const Json &schema) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << schema.dump(2) << '\n';
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

// The hints come from the same command, so hidden fields and units match that command's text
// rendering. The title is "rivivodoz " followed by the command path with its words separated by
// spaces.
Json CommandSchema(Kestrix::AutoCli::CommandSpec &command) {
  const Hints hints(&command);
  const auto shape = command.GetOutputSpec()->GetRootObject();
  return Document("rivivodoz " + command.GetPathString(' '), command.GetDescription(), shape.get(), hints);
}

// Built from the shape of an empty error document. The Error record's kind is then narrowed to the
// names of Tarsel::kErrorKinds, and errors is required to hold at least one entry. On a non-const
// json, operator[] creates any key that is missing.
Json ErrorDocumentSchema() {
  const Hints none(nullptr);
  Json schema =
      Document("rivivodoz error document", "What a command that fails writes to standard error with --formatter json.",
               Kestrix::Format::ErrorDocument({}).get(), none);
  Json kinds = Json::array();
  for (const Tarsel::ErrorKind kind : Tarsel::kErrorKinds) kinds.push_back(std::string(Tarsel::ErrorKindName(kind)));
  schema["$defs"]["Error"]["properties"]["kind"]["enum"] = std::move(kinds);
  schema["$defs"]["Errors"]["properties"]["errors"]["minItems"] = 1;
  return schema;
}

Json FieldListSchema() {
  const Hints none(nullptr);
  Json schema = Document("rivivodoz -o help",
                         "What -o help writes with --formatter json: the fields of the command's records that -o may "
                         "choose, in order, each with its type and meaning.",
                         Kestrix::AutoCli::FieldListDocument({}).get(), none);
  Json types = Json::array();
  // The enum lists the names of the five MetaType values, in this fixed order.
  for (const MetaType type : {MetaType::String, MetaType::Int, MetaType::Bool, MetaType::Struct, MetaType::List})
    types.push_back(MetaTypeName(type));
  schema["$defs"]["Field"]["properties"]["type"]["enum"] = std::move(types);
  return schema;
}

// Takes the errors array and the Error definition from the error document schema, so the two
// schemas stay in step. Copying Error into $defs keeps the copied array's references resolvable.
// oneOf ties status 0 to a result and status 1 or 2 to errors.
Json BatchLineSchema() {
  const Json errors = ErrorDocumentSchema();
  Json schema = {
      {"$schema", kDialect},
      {"title", "rivivodoz batch line"},
      {"description",
       "One line of what rivivodoz --formatter json --batch FILE writes (JSON Lines): a command line of the "
       "batch, its exit status, and its result or its errors."},
      {"type", "object"},
      {"properties",
       {{"line", {{"type", "integer"}, {"minimum", 1}, {"description", "Its line in the batch, from 1."}}},
        {"command",
         {{"type", "array"},
          {"items", {{"type", "string"}}},
          {"description", "The words of the command line; none when the line could not be split into words."}}},
        {"status", {{"enum", {0, 1, 2}}, {"description", "Its exit status."}}},
        {"result",
         {{"description",
           "What the command returned, as the schema of the command (named after its words) describes it; the "
           "fields -o help lists, as fields.json describes them; the text of help or --version as a string; null "
           "when the command returned nothing."}}},
        {"errors", errors["$defs"]["Errors"]["properties"]["errors"]}}},
      {"required", {"line", "command", "status"}},
      {"oneOf",
       {{{"properties", {{"status", {{"const", 0}}}}}, {"required", {"result"}}},
        {{"properties", {{"status", {{"enum", {1, 2}}}}}}, {"required", {"errors"}}}}},
      {"additionalProperties", false},
      {"$defs", {{"Error", errors["$defs"]["Error"]}}}};
  return schema;
}

// The path's words are joined with '-', so a single-word path cpu gives cpu.json.
std::string SchemaFileName(const Kestrix::AutoCli::NamespaceNode &command) {
  return command.GetPathString('-') + ".json";
}

// create_directories also succeeds when the folder already exists. Namespaces are skipped. A
// WriteFile failure throws out of the walk, leaving behind the files written up to that point.
void WriteSchemas(const std::shared_ptr<Kestrix::AutoCli::NamespaceNode> &root, const std::filesystem::path &folder) {
  std::filesystem::create_directories(folder);
  ForEachNode(root, [&](const Kestrix::AutoCli::NamespaceNode &node) {
    if (node.GetType() != Kestrix::AutoCli::NodeType::Command) return;
    // GetOutputSpec builds the shape afresh, which a const node cannot.
    auto &command =
        const_cast<Kestrix::AutoCli::CommandSpec &>(static_cast<const Kestrix::AutoCli::CommandSpec &>(node));
    WriteFile(folder / SchemaFileName(node), CommandSchema(command));
  });
  // The fixed documents are written only after every command's schema.
  WriteFile(folder / "errors.json", ErrorDocumentSchema());
  WriteFile(folder / "fields.json", FieldListSchema());
  WriteFile(folder / "batch-line.json", BatchLineSchema());
}

}  // namespace Rivivodoz::Docgen
