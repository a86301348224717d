#pragma once
// JSON Schemas (draft 2020-12) of what the json format prints: one per
// command, read from the result shape the command declares and its rendering
// defaults, one of the error document and one of a line of a batch.

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "kestrix/AutoCli.h"

namespace Rivivodoz::Docgen {

using Json = nlohmann::ordered_json;

// The schema of the command's json result. Records are "$defs" named after
// them; a field the command hides by default in the text formats (not in its
// "fields:" list) is documented as such and not required; a field with a unit
// says it.
Json CommandSchema(Kestrix::AutoCli::CommandSpec &command);

// The schema of the error document {"errors": [{"message", "kind"}]}.
Json ErrorDocumentSchema();

// The schema of one line of a batch's JSON Lines (--formatter json --batch):
// {"line", "command", "status"} and "result" or "errors".
Json BatchLineSchema();

// "hardware-cpu-list.json" for "hardware cpu list".
std::string SchemaFileName(const Kestrix::AutoCli::NamespaceNode &command);

// Writes the schema of every command under root into folder, the error
// document's as errors.json and a batch line's as batch-line.json. Throws std::runtime_error when a file cannot be
// written.
void WriteSchemas(const std::shared_ptr<Kestrix::AutoCli::NamespaceNode> &root, const std::filesystem::path &folder);

}  // namespace Rivivodoz::Docgen
