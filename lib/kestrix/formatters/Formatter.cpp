/*
 * Turns a formatter's name into one of the built-in formatters and gives the helpers they share:
 * splitting and checking field lists, scalar text, the rows of a record or templated list, integer
 * printf formats, and the error document. OutputParameters holds the hint keys and values of a
 * run. Validate checks every key against the records a result shape can hold through HintChecker,
 * so unknown keys, records, fields or bad formats fail before rendering. FieldsOf, LabelsOf,
 * HeadingOf, UnitOf and FieldText then read the hints while a formatter renders.
 */
#include "kestrix/Formatter.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "formatters/Builtin.h"
#include "kestrix/CallSpec.h"
#include "tarselbase/Format.h"
#include "tarselbase/Text.h"

namespace Kestrix::Format {
namespace {

// One row of the name table: instance is called only when the name is looked up, so a formatter is
// made at its first use.
struct BuiltinFormatter {
  const char *name;
  const Formatter &(*instance)();
};

// In alphabetical order, as FormatterNames lists them.
const BuiltinFormatter kFormatters[] = {
    {"csv", CsvFormatterInstance},           {"json", JsonFormatterInstance},
    {"keyvalue", KeyValueFormatterInstance}, {"openmetrics", OpenMetricsFormatterInstance},
    {"simple", SimpleFormatterInstance},     {"table", TableFormatterInstance},
    {"xml", XmlFormatterInstance},
};

// Where the single conversion of an integer format starts and ends, checked.
struct Conversion {
  // Index of the first length modifier, or of the letter when there is none; FormatInteger
  // replaces everything from here up to end with "ll".
  std::size_t lengthStart;
  std::size_t end;  // the conversion letter
};

// Finds the single integer conversion of format and throws invalid_argument for none, two or more,
// a width or precision of over three digits, or a letter other than d, i, o, u, x or X. "%%" is a
// literal percent sign and is skipped.
Conversion FindIntegerConversion(const std::string &format) {
  std::optional<Conversion> found;
  for (std::size_t at = 0; at < format.size(); ++at) {
    if (format[at] != '%') continue;
    if (at + 1 < format.size() && format[at + 1] == '%') {
      ++at;
      continue;
    }
    if (found)
      throw std::invalid_argument("printf format '" + Tarsel::Text::Abbreviated(format) +
                                  "' has more than one conversion");
    std::size_t pos = at + 1;
    while (pos < format.size() && std::string_view("-+ #0").find(format[pos]) != std::string_view::npos) ++pos;
    // A digit run of four or more throws, so a width or precision never exceeds 999.
    auto skipDigits = [&] {
      const std::size_t begin = pos;
      while (pos < format.size() && std::isdigit(static_cast<unsigned char>(format[pos]))) ++pos;
      if (pos - begin > 3)
        throw std::invalid_argument("printf format '" + Tarsel::Text::Abbreviated(format) + "' is too wide");
    };
    skipDigits();
    if (pos < format.size() && format[pos] == '.') {
      ++pos;
      skipDigits();
    }
    const std::size_t lengthStart = pos;
    while (pos < format.size() && std::string_view("hljzt").find(format[pos]) != std::string_view::npos) ++pos;
    if (pos >= format.size() || std::string_view("diouxX").find(format[pos]) == std::string_view::npos)
      throw std::invalid_argument("printf format '" + Tarsel::Text::Abbreviated(format) +
                                  "' is not an integer conversion");
    found = Conversion{lengthStart, pos};
    // Continues after the letter, so any second '%' later in the text is counted as a second
    // conversion.
    at = pos;
  }
  if (!found)
    throw std::invalid_argument("printf format '" + Tarsel::Text::Abbreviated(format) + "' has no conversion");
  return *found;
}

std::string JoinNames(const std::vector<std::string> &names) {
  return names.empty() ? "none" : Tarsel::Join(names, ", ");
}

// Checks hints against the records of one result shape.
class HintChecker {
 public:
  explicit HintChecker(const MetaObj::MetaObject *shape) {
    if (shape) CollectRecords(*shape, records_);
  }

  // The kind keeps its colon ("fields:" for "fields:Cpu"); a key without a colon is a bare flag. A
  // flag written with a colon, such as "show-header:x", falls to the unknown-parameter error.
  void Check(const std::string &key, const std::string &value) const {
    const std::size_t colon = key.find(':');
    const std::string kind = colon == std::string::npos ? key : key.substr(0, colon + 1);
    const std::string target = colon == std::string::npos ? "" : key.substr(colon + 1);
    if (kind == "show-header" || kind == "wrap-last") {
      if (!CallSpec::ParseBoolean(value))
        throw std::invalid_argument("format parameter " + kind + " takes true or false, not '" +
                                    Tarsel::Text::Abbreviated(value) + "'");
    } else if (kind == "fields:" || kind == "labels:") {
      const MetaObj::MetaStruct &record = Record(key, target);
      const std::vector<std::string> fields = SplitList(value);
      for (const std::string &field : fields) CheckField(key, record, field);
      if (const std::optional<std::string> repeated = RepeatedName(fields))
        throw std::invalid_argument("format parameter '" + Tarsel::Text::Abbreviated(key) + "' names the field " +
                                    Tarsel::Text::Quoted(*repeated) + " more than once");
    } else if (kind == "header:") {
      Record(key, target);
    } else if (kind == "printf:" || kind == "units:") {
      // Splits at the first dot: "units:Cpu.freq" checks the field freq of the record Cpu.
      const std::size_t dot = target.find('.');
      if (dot == std::string::npos)
        throw std::invalid_argument("format parameter '" + Tarsel::Text::Abbreviated(key) + "' needs " + kind +
                                    "RECORD.FIELD");
      CheckField(key, Record(key, target.substr(0, dot)), target.substr(dot + 1));
      // The format is only checked here; its result is thrown away.
      if (kind == "printf:") FindIntegerConversion(value);
    } else {
      throw std::invalid_argument("unknown format parameter '" + Tarsel::Text::Abbreviated(key) +
                                  "' (known: fields:RECORD, header:RECORD, labels:RECORD, "
                                  "printf:RECORD.FIELD, units:RECORD.FIELD, show-header, wrap-last)");
    }
  }

 private:
  // When the record is missing, the error lists the known records in the map's sorted order, or
  // "none" when the shape held none, for instance when Validate was given no shape.
  const MetaObj::MetaStruct &Record(const std::string &key, const std::string &name) const {
    if (auto found = records_.find(name); found != records_.end()) return *found->second;
    std::vector<std::string> names;
    for (const auto &entry : records_) names.push_back(entry.first);
    throw std::invalid_argument("format parameter '" + Tarsel::Text::Abbreviated(key) +
                                "' names no record of this command (" + "records: " + JoinNames(names) + ")");
  }

  static void CheckField(const std::string &key, const MetaObj::MetaStruct &record, const std::string &field) {
    if (record.GetField(field)) return;
    std::vector<std::string> names;
    for (const auto &each : record.GetFields()) names.push_back(each.first);
    throw std::invalid_argument("format parameter '" + Tarsel::Text::Abbreviated(key) + "' names no field '" +
                                Tarsel::Text::Abbreviated(field) + "' of " + record.GetName() +
                                " (fields: " + JoinNames(names) + ")");
  }

  RecordShapes records_;
};

}  // namespace

// A name already in records is neither replaced nor walked again, so the first record of a name
// wins and a name that recurs inside its own fields stops the walk. Scalars and lists without a
// template add nothing.
void CollectRecords(const MetaObj::MetaObject &shape, RecordShapes &records) {
  if (shape.GetType() == MetaObj::MetaType::List) {
    if (const auto &templ = static_cast<const MetaObj::MetaList &>(shape).GetTemplate())
      CollectRecords(*templ, records);
  } else if (shape.GetType() == MetaObj::MetaType::Struct) {
    const auto &record = static_cast<const MetaObj::MetaStruct &>(shape);
    if (!records.emplace(record.GetName(), &record).second) return;
    for (const auto &field : record.GetFields()) CollectRecords(*field.second, records);
  }
}

std::vector<std::string> SplitList(const std::string &text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // Using <= lets the last piece after a final comma be read; the empty pieces of "", "a,,b" or
  // "a," are dropped, and only spaces are trimmed.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    const std::size_t first = name.find_first_not_of(' ');
    const std::size_t last = name.find_last_not_of(' ');
    if (first != std::string::npos) names.push_back(name.substr(first, last - first + 1));
    start = end + 1;
  }
  return names;
}

std::optional<std::string> RepeatedName(const std::vector<std::string> &names) {
  // Reports the name at its second occurrence: {"a","b","a"} gives "a".
  for (auto name = names.begin(); name != names.end(); ++name)
    if (std::find(names.begin(), name, *name) != name) return *name;
  return std::nullopt;
}

// The length modifiers are replaced with "ll" so that the int64 fits: "%5hd" becomes "%5lld". d
// and i print the value as signed; o, u, x and X print it converted to unsigned long long.
std::string FormatInteger(const std::string &format, std::int64_t value) {
  const Conversion conversion = FindIntegerConversion(format);
  const char letter = format[conversion.end];
  const std::string normalized = format.substr(0, conversion.lengthStart) + "ll" + format.substr(conversion.end);
  if (letter == 'd' || letter == 'i') return Tarsel::StrPrintf(normalized.c_str(), static_cast<long long>(value));
  return Tarsel::StrPrintf(normalized.c_str(), static_cast<unsigned long long>(value));
}

std::string ScalarText(const MetaObj::MetaObject &value) {
  switch (value.GetType()) {
    case MetaObj::MetaType::String: return static_cast<const MetaObj::MetaString &>(value).GetValue();
    case MetaObj::MetaType::Int: return std::to_string(static_cast<const MetaObj::MetaInt &>(value).GetValue());
    case MetaObj::MetaType::Bool: return static_cast<const MetaObj::MetaBool &>(value).GetValue() ? "true" : "false";
    // Records and lists have no scalar text and give "".
    default: return {};
  }
}

std::optional<Rows> RowsOf(const MetaObj::MetaObject &root) {
  if (root.GetType() == MetaObj::MetaType::Struct) {
    const auto *record = &static_cast<const MetaObj::MetaStruct &>(root);
    // A record root is a single row shaped by itself.
    return Rows{record, {record}};
  }
  if (root.GetType() != MetaObj::MetaType::List) return std::nullopt;
  const auto &list = static_cast<const MetaObj::MetaList &>(root);
  // A list without a template has no columns to give, so it is not rows.
  if (!list.GetTemplate()) return std::nullopt;
  Rows rows{list.GetTemplate().get(), {}};
  rows.records.reserve(list.GetItems().size());
  // Each item is taken as a record of the template's shape; the items are not checked here.
  for (const auto &item : list.GetItems()) rows.records.push_back(static_cast<const MetaObj::MetaStruct *>(item.get()));
  return rows;
}

std::optional<std::string> OutputParameters::Lookup(const std::string &key) const {
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

bool OutputParameters::Flag(const std::string &key, bool unset) const {
  const std::optional<std::string> value = Lookup(key);
  // A value that does not parse as a boolean counts as unset, as does a missing key.
  return value ? CallSpec::ParseBoolean(*value).value_or(unset) : unset;
}

void OutputParameters::Validate(const MetaObj::MetaObject *shape) const {
  const HintChecker checker(shape);
  // Stops at the first key that fails, throwing its invalid_argument.
  for (const auto &[key, value] : values_) checker.Check(key, value);
}

std::vector<std::string> OutputParameters::FieldsOf(const MetaObj::MetaStruct &record) const {
  // A listed order wins; without one every field is taken in the record's own order.
  if (auto listed = Lookup("fields:" + record.GetName())) return SplitList(*listed);
  std::vector<std::string> names;
  names.reserve(record.GetFields().size());
  for (const auto &field : record.GetFields()) names.push_back(field.first);
  return names;
}

std::vector<std::string> OutputParameters::LabelsOf(const MetaObj::MetaStruct &record) const {
  const std::optional<std::string> listed = Lookup("labels:" + record.GetName());
  return listed ? SplitList(*listed) : std::vector<std::string>();
}

// Replaces each %Field% of the header template with that field's FieldText. With field id 3, "CPU
// %id% at 100%" gives "CPU 3 at 100%": the trailing lone '%' finds no closing marker and the rest
// is copied as it stands.
std::optional<std::string> OutputParameters::HeadingOf(const MetaObj::MetaStruct &record) const {
  std::optional<std::string> templ = Lookup("header:" + record.GetName());
  if (!templ) return std::nullopt;
  std::string heading;
  std::size_t at = 0;
  while (at < templ->size()) {
    const std::size_t open = templ->find('%', at);
    const std::size_t close = open == std::string::npos ? open : templ->find('%', open + 1);
    if (close == std::string::npos) break;
    const std::string name = templ->substr(open + 1, close - open - 1);
    heading += templ->substr(at, open - at);
    if (std::shared_ptr<MetaObj::MetaObject> value = record.GetField(name)) {
      heading += FieldText(record, name, *value);
      at = close + 1;
    } else {
      // Resuming at open + 1 lets the closing '%' of a non-field start the next marker.
      heading += '%';  // not a field: keep the text and look for the next marker
      at = open + 1;
    }
  }
  return heading + templ->substr(std::min(at, templ->size()));
}

std::string OutputParameters::UnitOf(const MetaObj::MetaStruct &record, const std::string &field) const {
  return Lookup("units:" + record.GetName() + "." + field).value_or("");
}

std::string OutputParameters::FieldText(const MetaObj::MetaStruct &record, const std::string &field,
                                        const MetaObj::MetaObject &value) const {
  const std::string path = record.GetName() + "." + field;
  std::string text;
  std::optional<std::string> format = Lookup("printf:" + path);
  // printf applies only to integer values; other types ignore it and use their plain text.
  if (format && value.GetType() == MetaObj::MetaType::Int)
    text = FormatInteger(*format, static_cast<const MetaObj::MetaInt &>(value).GetValue());
  else
    text = ScalarText(value);
  // With printf "%04d" and units "MHz", the value 42 becomes "0042 MHz".
  if (const std::string unit = UnitOf(record, field); !unit.empty()) text += " " + unit;
  return text;
}

std::shared_ptr<MetaObj::MetaStruct> ErrorDocument(const std::vector<CallSpec::ErrorMessage> &errors) {
  // The template gives the list its columns even when errors is empty, so RowsOf still finds rows
  // and a header.
  auto templ = MetaObj::MetaStruct::New("Error");
  templ->SetField("message", "");
  templ->SetField("kind", "");
  auto list = MetaObj::MetaList::New(MetaObj::MetaType::Struct, templ);
  for (const CallSpec::ErrorMessage &error : errors) {
    auto record = MetaObj::MetaStruct::New("Error");
    record->SetField("message", error.text);
    record->SetField("kind", std::string(Tarsel::ErrorKindName(error.kind)));
    list->Add(std::move(record));
  }
  auto document = MetaObj::MetaStruct::New("Errors");
  document->SetField("errors", std::move(list));
  return document;
}

void MachineFormatter::RenderErrors(const std::vector<CallSpec::ErrorMessage> &errors, std::ostream &err) const {
  const OutputParameters none;
  // The errors render with no hints and without the result's shape.
  Render(*ErrorDocument(errors), RenderContext{none, 0}, err);
}

const Formatter *FindFormatter(const std::string &name) {
  for (const BuiltinFormatter &formatter : kFormatters)
    if (name == formatter.name) return &formatter.instance();
  return nullptr;
}

std::vector<std::string> FormatterNames() {
  std::vector<std::string> names;
  // Names come in table order, which is alphabetical.
  for (const BuiltinFormatter &formatter : kFormatters) names.emplace_back(formatter.name);
  return names;
}

}  // namespace Kestrix::Format
