#pragma once
// The formatters the framework brings, each made at its first use: a run
// pays only for the one it renders with.

#include "kestrix/Formatter.h"

namespace Kestrix::Format {

const Formatter &CsvFormatterInstance();
const Formatter &JsonFormatterInstance();
const Formatter &KeyValueFormatterInstance();
const Formatter &SimpleFormatterInstance();
const Formatter &TableFormatterInstance();
const Formatter &XmlFormatterInstance();

}  // namespace Kestrix::Format
