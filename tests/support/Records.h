#pragma once
// Reading the result records that commands return, and rows as text for
// comparing them. A field that is missing or of another type throws
// std::invalid_argument naming it, so the test fails with that name instead
// of crashing.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrix/CallSpec.h"
#include "kestrix/MetaObj.h"

namespace TestSupport {

using MetaItems = std::vector<std::shared_ptr<Kestrix::MetaObj::MetaObject>>;

std::vector<std::string> FieldNames(const Kestrix::MetaObj::MetaStruct &record);

std::int64_t IntField(const Kestrix::MetaObj::MetaStruct &record, const std::string &name);
std::string TextField(const Kestrix::MetaObj::MetaStruct &record, const std::string &name);
bool BoolField(const Kestrix::MetaObj::MetaStruct &record, const std::string &name);
// The items of a list field.
const MetaItems &ListField(const Kestrix::MetaObj::MetaStruct &record, const std::string &name);
// The texts of a field holding a list of strings.
std::vector<std::string> TextsField(const Kestrix::MetaObj::MetaStruct &record, const std::string &name);

// The records of a list result; empty when the result is not a list.
std::vector<std::shared_ptr<Kestrix::MetaObj::MetaStruct>> Rows(
    const std::shared_ptr<Kestrix::MetaObj::MetaObject> &result);
// The items of an output whose root object is a list.
const MetaItems &RootItems(const std::shared_ptr<Kestrix::CallSpec::Output> &output);
// The record at index of a list of records.
const Kestrix::MetaObj::MetaStruct &RecordAt(const MetaItems &items, std::size_t index);

// The record's values in field order joined with "|": texts as they are,
// integers in decimal, booleans as true or false.
std::string RowText(const Kestrix::MetaObj::MetaStruct &record);
// RowText of each record of the list.
std::vector<std::string> RowTexts(const Kestrix::MetaObj::MetaList &list);

}  // namespace TestSupport
