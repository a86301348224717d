#pragma once
// Result records as tests compare them: field names, and rows as text.

#include <string>
#include <vector>

#include "kestrix/MetaObj.h"

namespace TestSupport {

// The record's field names, in field order.
std::vector<std::string> FieldNames(const Kestrix::MetaObj::MetaStruct &record);

// The record's values in field order joined with "|": texts as they are,
// integers in decimal, booleans as true or false.
std::string RowText(const Kestrix::MetaObj::MetaStruct &record);
// RowText of each record of the list.
std::vector<std::string> RowTexts(const Kestrix::MetaObj::MetaList &list);

}  // namespace TestSupport
