#pragma once
// Reading the result records that commands return, and rows as text for
// comparing them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrix/MetaObj.h"

namespace TestSupport {

inline std::vector<std::string> FieldNames(const Kestrix::MetaObj::MetaStruct &record) {
  std::vector<std::string> names;
  for (const auto &[name, value] : record.GetFields()) names.push_back(name);
  return names;
}

inline std::int64_t IntField(const Kestrix::MetaObj::MetaStruct &record, const std::string &name) {
  return std::dynamic_pointer_cast<Kestrix::MetaObj::MetaInt>(record.GetField(name))->GetValue();
}

inline std::string TextField(const Kestrix::MetaObj::MetaStruct &record, const std::string &name) {
  return std::dynamic_pointer_cast<Kestrix::MetaObj::MetaString>(record.GetField(name))->GetValue();
}

inline bool BoolField(const Kestrix::MetaObj::MetaStruct &record, const std::string &name) {
  return std::dynamic_pointer_cast<Kestrix::MetaObj::MetaBool>(record.GetField(name))->GetValue();
}

// The texts of a field holding a list of strings.
inline std::vector<std::string> TextsField(const Kestrix::MetaObj::MetaStruct &record, const std::string &name) {
  std::vector<std::string> texts;
  for (const auto &item : std::dynamic_pointer_cast<Kestrix::MetaObj::MetaList>(record.GetField(name))->GetItems())
    texts.push_back(std::dynamic_pointer_cast<Kestrix::MetaObj::MetaString>(item)->GetValue());
  return texts;
}

// The records of a list result; empty when the result is not a list.
inline std::vector<std::shared_ptr<Kestrix::MetaObj::MetaStruct>> Rows(
    const std::shared_ptr<Kestrix::MetaObj::MetaObject> &result) {
  std::vector<std::shared_ptr<Kestrix::MetaObj::MetaStruct>> rows;
  if (auto list = std::dynamic_pointer_cast<Kestrix::MetaObj::MetaList>(result))
    for (const auto &item : list->GetItems())
      rows.push_back(std::dynamic_pointer_cast<Kestrix::MetaObj::MetaStruct>(item));
  return rows;
}

// The record's values in field order joined with "|": texts as they are,
// integers in decimal, booleans as true or false.
std::string RowText(const Kestrix::MetaObj::MetaStruct &record);
// RowText of each record of the list.
std::vector<std::string> RowTexts(const Kestrix::MetaObj::MetaList &list);

}  // namespace TestSupport
