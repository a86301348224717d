#pragma once
// The formatters the framework brings, each made at its first use: a run
// pays only for the one it renders with.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/Formatter.h"

namespace Kestrix::Format {

// The characters of UTF-8 text (its bytes less continuation bytes): the
// columns it takes on a terminal, wide characters aside.
std::size_t Columns(std::string_view text);

// Splits "a,b , c" into trimmed, non-empty names: how a list of fields is
// written (fields:RECORD, -o).
std::vector<std::string> SplitList(const std::string &text);
// The first name that names gives a second time, or nullopt: a list of fields
// names each once, as no format can show a field twice.
std::optional<std::string> RepeatedName(const std::vector<std::string> &names);

// The records a result shape can hold, by name: the shape itself, list
// templates and records nested in fields.
using RecordShapes = std::map<std::string, const MetaObj::MetaStruct *>;
void CollectRecords(const MetaObj::MetaObject &shape, RecordShapes &records);

const Formatter &CsvFormatterInstance();
const Formatter &JsonFormatterInstance();
const Formatter &KeyValueFormatterInstance();
const Formatter &OpenMetricsFormatterInstance();
const Formatter &SimpleFormatterInstance();
const Formatter &TableFormatterInstance();
const Formatter &XmlFormatterInstance();

}  // namespace Kestrix::Format
