/*
 * Describes the columns of one named record type and turns them into a template struct, a list of
 * that template, and default output parameters for a command. The constructor refuses a column
 * name used twice and any meaning that is empty or spans lines. Defaults are keyed by record name,
 * and columns holding an inner record pass the same command on to that record's columns.
 */
#include "kestrix/Columns.h"

#include <algorithm>
#include <stdexcept>

#include "tarselbase/Format.h"

namespace Kestrix::AutoCli {

RecordColumns::RecordColumns(std::string record, Heading heading, std::vector<ColumnShape> shapes)
    : record_(std::move(record)), heading_(std::move(heading)), shapes_(std::move(shapes)) {
  // Each column is compared only with the ones before it, so a duplicate is reported at its second
  // occurrence.
  for (auto column = shapes_.begin(); column != shapes_.end(); ++column) {
    if (std::any_of(shapes_.begin(), column, [&](const ColumnShape &earlier) { return earlier.name == column->name; }))
      throw std::invalid_argument("column '" + column->name + "' of " + record_ + " named twice");
    if (column->meaning.empty() || column->meaning.find('\n') != std::string::npos)
      throw std::invalid_argument("column '" + column->name + "' of " + record_ +
                                  " does not say in one line what it means");
  }
}

std::shared_ptr<MetaObj::MetaStruct> RecordColumns::Template() const {
  auto record = MetaObj::MetaStruct::New(record_);
  for (const ColumnShape &column : shapes_) {
    record->SetField(column.name, column.empty());
    record->DescribeField(column.name, column.meaning);
  }
  return record;
}

std::shared_ptr<MetaObj::MetaList> RecordColumns::NewList() const {
  return MetaObj::MetaList::New(MetaObj::MetaType::Struct, Template());
}

// Shown columns that lead come first, then the other shown ones, each in declaration order; shown
// a, shown leading b and hidden c give "b,a".
std::string RecordColumns::DefaultFields() const {
  std::vector<std::string> names;
  for (bool leading : {true, false})
    for (const ColumnShape &column : shapes_)
      if (column.shown && column.leads == leading) names.push_back(column.name);
  return Tarsel::Join(names, ",");
}

std::string RecordColumns::IdentifyingFields() const {
  std::vector<std::string> names;
  for (const ColumnShape &column : shapes_)
    if (column.identifies) names.push_back(column.name);
  return Tarsel::Join(names, ",");
}

// Header and labels are set only when non-empty, while fields is always set, possibly empty;
// per-column keys take the form "printf:record.column".
void RecordColumns::SetDefaults(CommandSpec &command) const {
  if (!heading_.text.empty()) command.SetDefaultOutputParameter("header:" + record_, heading_.text);
  command.SetDefaultOutputParameter("fields:" + record_, DefaultFields());
  if (const std::string labels = IdentifyingFields(); !labels.empty())
    command.SetDefaultOutputParameter("labels:" + record_, labels);
  for (const ColumnShape &column : shapes_) {
    if (!column.printf.empty())
      command.SetDefaultOutputParameter("printf:" + record_ + "." + column.name, column.printf);
    if (!column.units.empty()) command.SetDefaultOutputParameter("units:" + record_ + "." + column.name, column.units);
  }
  // Inner records add their defaults after this record's own, under their own record names.
  for (const ColumnShape &column : shapes_)
    if (column.inner) column.inner->SetDefaults(command);
}

}  // namespace Kestrix::AutoCli
