/*
 * Reads command results as MetaObj values for tests: typed field getters go through Checked, which
 * throws invalid_argument naming the field, the record and its field list when a field is missing
 * or of another type. Rows, RootItems and RecordAt pick records out of a result list, and RowText
 * and RowTexts flatten records into text rows for comparison.
 */
#include "support/Records.h"

#include <stdexcept>

#include "tarselbase/Format.h"

namespace TestSupport {

using namespace Kestrix::MetaObj;

namespace {

std::string Quoted(const std::string &text) { return "'" + text + "'"; }

std::string NamesText(const MetaStruct &record) {
  std::vector<std::string> names;
  for (const std::string &name : FieldNames(record)) names.push_back(Quoted(name));
  return Tarsel::Join(names, ", ");
}

// The field as Value, or an exception that names the field and the record.
template <typename Value>
const Value &Checked(const MetaStruct &record, const std::string &name) {
  const std::shared_ptr<MetaObject> field = record.GetField(name);
  if (!field)
    throw std::invalid_argument("record " + record.GetName() + " has no field " + Quoted(name) +
                                " (fields: " + NamesText(record) + ")");
  // The cast to the requested type decides the second error: a field that exists but holds an int
  // where text was asked for gets the type message.
  const auto *value = dynamic_cast<const Value *>(field.get());
  if (!value)
    throw std::invalid_argument("field " + Quoted(name) + " of record " + record.GetName() + " is of another type");
  return *value;
}

// Used for the root object, which throws when it is not a list instead of yielding nothing as Rows
// does.
const MetaList &CheckedList(const std::shared_ptr<MetaObject> &object) {
  const auto *list = dynamic_cast<const MetaList *>(object.get());
  if (!list) throw std::invalid_argument("the result is not a list");
  return *list;
}

// Only strings, ints and bools have a text form; anything nested throws.
std::string ValueText(const MetaObject &value) {
  switch (value.GetType()) {
    case MetaType::String: return static_cast<const MetaString &>(value).GetValue();
    case MetaType::Int: return std::to_string(static_cast<const MetaInt &>(value).GetValue());
    case MetaType::Bool: return static_cast<const MetaBool &>(value).GetValue() ? "true" : "false";
    default: throw std::invalid_argument("a record or list inside a row");
  }
}

}  // namespace

std::vector<std::string> FieldNames(const MetaStruct &record) {
  std::vector<std::string> names;
  for (const auto &[name, value] : record.GetFields()) names.push_back(name);
  return names;
}

std::int64_t IntField(const MetaStruct &record, const std::string &name) {
  return Checked<MetaInt>(record, name).GetValue();
}

std::string TextField(const MetaStruct &record, const std::string &name) {
  return Checked<MetaString>(record, name).GetValue();
}

bool BoolField(const MetaStruct &record, const std::string &name) { return Checked<MetaBool>(record, name).GetValue(); }

const MetaItems &ListField(const MetaStruct &record, const std::string &name) {
  return Checked<MetaList>(record, name).GetItems();
}

std::vector<std::string> TextsField(const MetaStruct &record, const std::string &name) {
  std::vector<std::string> texts;
  for (const auto &item : ListField(record, name)) {
    const auto *text = dynamic_cast<const MetaString *>(item.get());
    // An empty list gives an empty vector; the first non-text item throws.
    if (!text)
      throw std::invalid_argument("field " + Quoted(name) + " of record " + record.GetName() + " holds no texts");
    texts.push_back(text->GetValue());
  }
  return texts;
}

std::vector<std::shared_ptr<MetaStruct>> Rows(const std::shared_ptr<MetaObject> &result) {
  std::vector<std::shared_ptr<MetaStruct>> rows;
  // A result that is not a list gives no rows, and an item that is not a record gives a null entry
  // rather than an exception.
  if (auto list = std::dynamic_pointer_cast<MetaList>(result))
    for (const auto &item : list->GetItems()) rows.push_back(std::dynamic_pointer_cast<MetaStruct>(item));
  return rows;
}

const MetaItems &RootItems(const std::shared_ptr<Kestrix::CallSpec::Output> &output) {
  return CheckedList(output->GetRootObject()).GetItems();
}

const MetaStruct &RecordAt(const MetaItems &items, std::size_t index) {
  // items.at throws std::out_of_range for an index past the end.
  const auto *record = dynamic_cast<const MetaStruct *>(items.at(index).get());
  if (!record) throw std::invalid_argument("item " + std::to_string(index) + " is not a record");
  return *record;
}

std::string RowText(const MetaStruct &record) {
  std::vector<std::string> values;
  for (const auto &[name, value] : record.GetFields()) values.push_back(ValueText(*value));
  // Values follow GetFields' order, joined by '|': a record holding "eth0", 1500 and true gives
  // "eth0|1500|true".
  return Tarsel::Join(values, "|");
}

std::vector<std::string> RowTexts(const MetaList &list) {
  std::vector<std::string> rows;
  // Every item must be a record, since the cast here is unchecked.
  for (const auto &item : list.GetItems()) rows.push_back(RowText(static_cast<const MetaStruct &>(*item)));
  return rows;
}

}  // namespace TestSupport
