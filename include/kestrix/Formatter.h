#pragma once
// Renderers of result objects. Each renderer lives in its own source file and
// registers itself there with one Registration line; the framework finds it by
// name.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kestrix/CallSpec.h"
#include "kestrix/MetaObj.h"

namespace Kestrix::Format {

// The rendering hints in force for one command: its defaults, overridden by
// the user's. Keys: "fields:R", "header:R", "printf:R.F", "units:R.F",
// "show-header", "wrap-last" (R a record name, F a field name).
class OutputParameters {
 public:
  void Set(const std::string &key, const std::string &value) { values_[key] = value; }
  // Throws std::invalid_argument naming the first hint that does not fit the
  // result shape (a record, or a list of records, as a command declares it;
  // null for none) and what would: an unknown key, record or field, a
  // show-header or wrap-last that is not a boolean, a "printf:" value that is
  // not a single integer conversion (so a bad format never reaches printf).
  void Validate(const MetaObj::MetaObject *shape) const;

  // The fields to show, in order: the "fields:" list, or every field.
  std::vector<std::string> FieldsOf(const MetaObj::MetaStruct &record) const;
  // The record's heading from its "header:" template, or nullopt.
  std::optional<std::string> HeadingOf(const MetaObj::MetaStruct &record) const;
  // A scalar field's text with its printf format and unit applied.
  std::string FieldText(const MetaObj::MetaStruct &record, const std::string &field,
                        const MetaObj::MetaObject &value) const;
  bool ShowHeader() const { return Flag("show-header", true); }
  bool WrapLast() const { return Flag("wrap-last", false); }

 private:
  std::optional<std::string> Lookup(const std::string &key) const;
  bool Flag(const std::string &key, bool unset) const;
  std::map<std::string, std::string> values_;
};

// The text of a string, integer or boolean; empty for records and lists.
std::string ScalarText(const MetaObj::MetaObject &value);
// A result seen as rows: a record is one row of itself; a record list has its
// items as rows under its template's columns.
struct Rows {
  const MetaObj::MetaStruct *shape;
  std::vector<const MetaObj::MetaStruct *> records;
};
// nullopt for a text, number, yes/no value or list of strings.
std::optional<Rows> RowsOf(const MetaObj::MetaObject &root);

// Formats value with a format holding one integer conversion (any length
// modifier is replaced); throws std::invalid_argument for any other format.
std::string FormatInteger(const std::string &format, std::int64_t value);

struct RenderContext {
  const OutputParameters &parameters;
  unsigned width;  // columns to wrap to; 0: no wrapping
};

// Writes the items of a list root one at a time, as a command hands them over.
class ItemWriter {
 public:
  virtual ~ItemWriter() = default;
  virtual void Write(const MetaObj::MetaObject &item) = 0;
};

class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual void Render(const MetaObj::MetaObject &root, const RenderContext &context, std::ostream &out) const = 0;
  // A writer whose items, written in turn, read as Render of a list root
  // holding them; null where the text of one item depends on the others
  // (column widths, say), so the whole list is needed first.
  virtual std::unique_ptr<ItemWriter> WriteItems(const RenderContext &, std::ostream &) const { return nullptr; }
};

// The error document of a run as a result: the record "Errors" whose field
// "errors" lists one record "Error" (fields "message" and "kind") per error.
std::shared_ptr<MetaObj::MetaStruct> ErrorDocument(const std::vector<CallSpec::ErrorMessage> &errors);

// A format for programs to read. Its shape never depends on the terminal, and
// a run that fails writes its errors to standard error as one document of the
// format, and no result.
class MachineFormatter : public Formatter {
 public:
  // Writes the error document as Render writes any result.
  virtual void RenderErrors(const std::vector<CallSpec::ErrorMessage> &errors, std::ostream &err) const;
};

class Registration {
 public:
  Registration(const char *name, std::unique_ptr<Formatter> formatter);
};

// The formatter of that name, or null.
const Formatter *FindFormatter(const std::string &name);
// Registered names in alphabetical order.
std::vector<std::string> FormatterNames();

}  // namespace Kestrix::Format
