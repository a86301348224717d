#pragma once
// Column tables. One table per record names each field in display order with
// its type, what it means, how a command fills it from its source object,
// whether it is shown by default and its printf format or unit. The table
// then gives the record's empty template (whose fields carry their meanings,
// for help and documentation), the command's default rendering hints and
// every filled record, so a field is written down once.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/AutoCli.h"
#include "kestrix/Export.h"
#include "kestrix/MetaObj.h"

namespace Kestrix::AutoCli {

class RecordColumns;

// A column apart from how it is filled.
struct ColumnShape {
  ColumnShape(std::string columnName, std::function<std::shared_ptr<MetaObj::MetaObject>()> emptyValue)
      : name(std::move(columnName)), empty(std::move(emptyValue)) {}

  std::string name;
  std::function<std::shared_ptr<MetaObj::MetaObject>()> empty;
  std::string meaning;  // one line: what the field holds
  bool shown = true;
  bool leads = false;       // first in the default field list, wherever it sits in the record
  bool identifies = false;  // tells the records of a list apart ("labels:" hint)
  std::string printf;
  std::string units;
  const RecordColumns *inner = nullptr;  // the table of a record-list column's items
};

// The heading template of a record ("header:" hint), e.g. "CPU:%Id%".
struct Heading {
  std::string text;
};

// The part of a column table that does not depend on the source.
class KESTRIX_API RecordColumns {
 public:
  // Throws std::invalid_argument when two columns share a name or a column
  // does not say what it means.
  RecordColumns(std::string record, Heading heading, std::vector<ColumnShape> shapes);

  const std::string &RecordName() const { return record_; }
  // A new record holding every column's empty value, in column order, each
  // field described by its column's meaning.
  std::shared_ptr<MetaObj::MetaStruct> Template() const;
  // A new, empty list of such records.
  std::shared_ptr<MetaObj::MetaList> NewList() const;
  // The shown columns, comma-separated: leading ones first, then in order.
  std::string DefaultFields() const;
  // The identifying columns, comma-separated; empty for none.
  std::string IdentifyingFields() const;
  // Sets the record's heading, its default fields, its identifying fields
  // ("labels:") and its columns' printf formats and units on the command, then those of the records its columns
  // hold.
  void SetDefaults(CommandSpec &command) const;

 protected:
  const std::vector<ColumnShape> &Shapes() const { return shapes_; }

 private:
  std::string record_;
  Heading heading_;
  std::vector<ColumnShape> shapes_;
};

// A column table for records filled from a Source (const-qualify it for
// sources read through const members).
template <typename Source>
class Columns : public RecordColumns {
 public:
  using Fill = std::function<std::shared_ptr<MetaObj::MetaObject>(Source &)>;

  class Column {
   public:
    Column(ColumnShape shape, Fill fill) : shape_(std::move(shape)), fill_(std::move(fill)) {}
    // What the field holds, in one line for help, the manual and the
    // schemas: a sentence, with the unit where the value has one and no
    // Units() names it. Every column needs one.
    Column Means(std::string meaning) && {
      return Changed([&](ColumnShape &shape) { shape.meaning = std::move(meaning); });
    }
    // Kept out of the default field list.
    Column Hidden() && {
      return Changed([](ColumnShape &shape) { shape.shown = false; });
    }
    Column Leads() && {
      return Changed([](ColumnShape &shape) { shape.leads = true; });
    }
    // One of the fields that tell a record from the others of its list (an
    // address, an id): metrics carry them as labels.
    Column Identifies() && {
      return Changed([](ColumnShape &shape) { shape.identifies = true; });
    }
    Column Printf(std::string format) && {
      return Changed([&](ColumnShape &shape) { shape.printf = std::move(format); });
    }
    Column Units(std::string units) && {
      return Changed([&](ColumnShape &shape) { shape.units = std::move(units); });
    }

   private:
    friend class Columns;
    template <typename Change>
    Column Changed(Change change) {
      change(shape_);
      return std::move(*this);
    }
    ColumnShape shape_;
    Fill fill_;  // null: the column keeps its empty value
  };

  // An integer column; get returns any integral type.
  template <typename Get>
  static Column Int(std::string name, Get get) {
    return Typed<MetaObj::MetaInt>(std::move(name), [get](Source &source) {
      return MetaObj::MetaInt::New(static_cast<std::int64_t>(get(source)));
    });
  }
  template <typename Get>
  static Column Bool(std::string name, Get get) {
    return Typed<MetaObj::MetaBool>(std::move(name),
                                    [get](Source &source) { return MetaObj::MetaBool::New(get(source)); });
  }
  // get returns a std::string or a C string.
  template <typename Get>
  static Column Text(std::string name, Get get) {
    return Typed<MetaObj::MetaString>(std::move(name),
                                      [get](Source &source) { return MetaObj::MetaString::New(get(source)); });
  }
  // A text column no source fills: it always shows its empty value.
  static Column Text(std::string name) { return Typed<MetaObj::MetaString>(std::move(name), nullptr); }
  // A list of texts; get returns a std::vector<std::string>.
  template <typename Get>
  static Column Texts(std::string name, Get get) {
    ColumnShape shape{name, [] { return MetaObj::MetaList::New(MetaObj::MetaType::String); }};
    return Column(std::move(shape), [get](Source &source) {
      auto list = MetaObj::MetaList::New(MetaObj::MetaType::String);
      list->AddAll(get(source));
      return list;
    });
  }
  // A list of records of the inner table, one per item of the range get
  // returns. The inner table must outlive this one.
  template <typename Inner, typename Get>
  static Column Records(std::string name, const Columns<Inner> &inner, Get get) {
    ColumnShape shape{name, [&inner] { return inner.NewList(); }};
    shape.inner = &inner;
    return Column(std::move(shape), [&inner, get](Source &source) { return inner.List(get(source)); });
  }

  Columns(std::string record, std::vector<Column> columns)
      : Columns(std::move(record), Heading{}, std::move(columns)) {}
  Columns(std::string record, Heading heading, std::vector<Column> columns)
      : RecordColumns(std::move(record), std::move(heading), ShapesOf(columns)), fills_(FillsOf(columns)) {}

  // A new record with every column filled from source, in column order.
  std::shared_ptr<MetaObj::MetaStruct> Record(Source &source) const {
    auto record = MetaObj::MetaStruct::New(RecordName());
    for (std::size_t i = 0; i < fills_.size(); ++i)
      record->SetField(Shapes()[i].name, fills_[i] ? fills_[i](source) : Shapes()[i].empty());
    return record;
  }
  // A new list holding one record per item of sources, in order.
  template <typename Range>
  std::shared_ptr<MetaObj::MetaList> List(Range &&sources) const {
    auto list = NewList();
    for (auto &source : sources) list->Add(Record(source));
    return list;
  }

 private:
  template <typename Meta>
  static Column Typed(std::string name, Fill fill) {
    return Column(ColumnShape{std::move(name), [] { return Meta::New(); }}, std::move(fill));
  }
  static std::vector<ColumnShape> ShapesOf(const std::vector<Column> &columns) {
    std::vector<ColumnShape> shapes;
    shapes.reserve(columns.size());
    for (const Column &column : columns) shapes.push_back(column.shape_);
    return shapes;
  }
  static std::vector<Fill> FillsOf(const std::vector<Column> &columns) {
    std::vector<Fill> fills;
    fills.reserve(columns.size());
    for (const Column &column : columns) fills.push_back(column.fill_);
    return fills;
  }

  std::vector<Fill> fills_;
};

}  // namespace Kestrix::AutoCli
