#pragma once
// Reading the values of result records in tests.

#include <memory>
#include <string>
#include <vector>

#include "kestrix/CallSpec.h"
#include "kestrix/MetaObj.h"

namespace TestSupport {

using MetaItems = std::vector<std::shared_ptr<Kestrix::MetaObj::MetaObject>>;

inline std::int64_t IntField(const Kestrix::MetaObj::MetaStruct &record, const std::string &field) {
  return std::dynamic_pointer_cast<Kestrix::MetaObj::MetaInt>(record.GetField(field))->GetValue();
}

inline std::string TextField(const Kestrix::MetaObj::MetaStruct &record, const std::string &field) {
  return std::dynamic_pointer_cast<Kestrix::MetaObj::MetaString>(record.GetField(field))->GetValue();
}

inline bool BoolField(const Kestrix::MetaObj::MetaStruct &record, const std::string &field) {
  return std::dynamic_pointer_cast<Kestrix::MetaObj::MetaBool>(record.GetField(field))->GetValue();
}

// The items of a list field.
inline const MetaItems &ListField(const Kestrix::MetaObj::MetaStruct &record, const std::string &field) {
  return std::dynamic_pointer_cast<Kestrix::MetaObj::MetaList>(record.GetField(field))->GetItems();
}

// The items of an output whose root object is a list.
inline const MetaItems &RootItems(const std::shared_ptr<Kestrix::CallSpec::Output> &output) {
  return std::dynamic_pointer_cast<Kestrix::MetaObj::MetaList>(output->GetRootObject())->GetItems();
}

// The record at index of a list of records.
inline const Kestrix::MetaObj::MetaStruct &RecordAt(const MetaItems &items, std::size_t index) {
  return static_cast<const Kestrix::MetaObj::MetaStruct &>(*items.at(index));
}

}  // namespace TestSupport
