/*
 * Implements the value tree that commands return: strings, integers, booleans, records with
 * ordered named fields, and lists of strings or records, each made by a factory that returns a
 * shared pointer. A list checks each item's type as it is added. A record keeps its fields in the
 * order they were first set, holds one field per name and keeps each field's type once set. Field
 * descriptions sit in a vector that runs parallel to the fields by position.
 */
#include "kestrix/MetaObj.h"

#include <algorithm>
#include <stdexcept>

namespace Kestrix::MetaObj {

const char *MetaTypeName(MetaType type) {
  switch (type) {
    case MetaType::Int: return "integer";
    case MetaType::Bool: return "boolean";
    case MetaType::String: return "string";
    case MetaType::Struct: return "record";
    case MetaType::List: return "list";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

std::shared_ptr<MetaString> MetaString::New(std::string value) {
  return std::make_shared<MetaString>(std::move(value));
}

std::shared_ptr<MetaInt> MetaInt::New(std::int64_t value) { return std::make_shared<MetaInt>(value); }

std::shared_ptr<MetaBool> MetaBool::New(bool value) { return std::make_shared<MetaBool>(value); }

// Only string and record lists exist; a record list must carry a template for its items and a
// string list must not.
MetaList::MetaList(MetaType elementType, std::shared_ptr<MetaStruct> templ)
    : elementType_(elementType), template_(std::move(templ)) {
  const bool recordList = elementType_ == MetaType::Struct;
  if (elementType_ != MetaType::String && !recordList) throw std::invalid_argument("a list holds strings or records");
  if (recordList != (template_ != nullptr))
    throw std::invalid_argument("a record list needs a template, a string list none");
}

std::shared_ptr<MetaList> MetaList::New(MetaType elementType) {
  return std::make_shared<MetaList>(elementType, nullptr);
}

std::shared_ptr<MetaList> MetaList::New(MetaType elementType, std::shared_ptr<MetaStruct> templ) {
  return std::make_shared<MetaList>(elementType, std::move(templ));
}

void MetaList::CheckItem(const std::shared_ptr<MetaObject> &item) const {
  // A null item is refused like an item of the wrong type; a record item's fields are not compared
  // with the template.
  if (!item || item->GetType() != elementType_)
    throw std::invalid_argument(std::string("this list holds items of type ") + MetaTypeName(elementType_));
}

void MetaList::Add(std::shared_ptr<MetaObject> item) {
  CheckItem(item);
  items_.push_back(std::move(item));
}

void MetaList::Add(std::string text) { Add(MetaString::New(std::move(text))); }

void MetaList::AddAll(const std::vector<std::string> &texts) {
  // Each text becomes a string item, so on a record list the first Add throws and nothing is
  // added.
  items_.reserve(items_.size() + texts.size());
  for (const std::string &text : texts) Add(text);
}

std::shared_ptr<MetaStruct> MetaStruct::New(std::string name) { return std::make_shared<MetaStruct>(std::move(name)); }

std::shared_ptr<MetaObject> MetaStruct::GetField(const std::string &field) const {
  // The search is linear over a vector, so lookups cost one comparison per field and order stays
  // the order of insertion.
  auto found = std::find_if(fields_.begin(), fields_.end(), [&](const Field &entry) { return entry.first == field; });
  return found == fields_.end() ? nullptr : found->second;
}

void MetaStruct::SetField(const std::string &field, std::shared_ptr<MetaObject> value) {
  if (!value) throw std::invalid_argument("field '" + field + "' of " + name_ + " set to nothing");
  // A new name is appended, and an existing one is replaced only by a value of the same type.
  // Setting a string field "size" of Disk to true throws "field 'size' of Disk is a string, not a
  // boolean".
  auto found = std::find_if(fields_.begin(), fields_.end(), [&](const Field &entry) { return entry.first == field; });
  if (found == fields_.end()) {
    fields_.emplace_back(field, std::move(value));
    return;
  }
  if (found->second->GetType() != value->GetType())
    throw std::invalid_argument("field '" + field + "' of " + name_ + " is a " +
                                MetaTypeName(found->second->GetType()) + ", not a " + MetaTypeName(value->GetType()));
  found->second = std::move(value);
}

void MetaStruct::SetField(const std::string &field, std::string value) {
  SetField(field, MetaString::New(std::move(value)));
}

void MetaStruct::SetField(const std::string &field, const char *value) { SetField(field, MetaString::New(value)); }

void MetaStruct::SetField(const std::string &field, bool value) { SetField(field, MetaBool::New(value)); }

void MetaStruct::DescribeField(const std::string &field, std::string description) {
  auto found = std::find_if(fields_.begin(), fields_.end(), [&](const Field &entry) { return entry.first == field; });
  if (found == fields_.end()) throw std::invalid_argument(name_ + " has no field '" + field + "' to describe");
  // A description is stored at its field's index, and the vector grows only that far, so fields
  // past its end have none.
  const auto at = static_cast<std::size_t>(found - fields_.begin());
  if (descriptions_.size() <= at) descriptions_.resize(at + 1);
  descriptions_[at] = std::move(description);
}

const std::string &MetaStruct::GetFieldDescription(const std::string &field) const {
  static const std::string none;
  // For an unknown name the index equals the field count, which the descriptions vector never
  // reaches, so the shared empty string is returned then too.
  auto found = std::find_if(fields_.begin(), fields_.end(), [&](const Field &entry) { return entry.first == field; });
  const auto at = static_cast<std::size_t>(found - fields_.begin());
  return at < descriptions_.size() ? descriptions_[at] : none;
}

}  // namespace Kestrix::MetaObj
