#include "support/Records.h"

#include <stdexcept>

namespace TestSupport {

using namespace Kestrix::MetaObj;

namespace {

std::string ValueText(const MetaObject &value) {
  switch (value.GetType()) {
    case MetaType::String: return static_cast<const MetaString &>(value).GetValue();
    case MetaType::Int: return std::to_string(static_cast<const MetaInt &>(value).GetValue());
    case MetaType::Bool: return static_cast<const MetaBool &>(value).GetValue() ? "true" : "false";
    default: throw std::invalid_argument("a record or list inside a row");
  }
}

}  // namespace

std::string RowText(const MetaStruct &record) {
  std::string row;
  for (const auto &[name, value] : record.GetFields()) row.append(row.empty() ? "" : "|").append(ValueText(*value));
  return row;
}

std::vector<std::string> RowTexts(const MetaList &list) {
  std::vector<std::string> rows;
  for (const auto &item : list.GetItems()) rows.push_back(RowText(static_cast<const MetaStruct &>(*item)));
  return rows;
}

}  // namespace TestSupport
