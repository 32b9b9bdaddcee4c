// Table files: a table definition with its ranges, as plain text.
//
//   # Invoices: one line per field.
//   table Invoice
//   # name    | label         | type  | max length | flags          | min        | max        |
//   description Number    | Invoice no.   | text  | 20         | required       |            | |
//   Total     |               | fixed |            | required,range | 0          | 1000000    | in
//   euros Issued    |               | date  |            | range          | 01/01/2000 | 31/12/2037
//   |
//
// Lines are read one by one; a carriage return before the line feed is
// dropped. Blank lines and lines whose first non-blank character is '#' are
// skipped. The first other line is "table NAME" (a valid table name, see
// IsValidTableName); every later one describes a field, in row order, by 7
// or 8 cells separated by '|', each trimmed of spaces and tabs:
//   name         1 to 127 characters, no ':', unique ignoring case
//   label        at most 127 characters; empty: the name serves
//   type         1 to 15, or int (1), uint (5), real (8), text (9), date (10),
//                fixed (13), utf8 (15)
//   max length   0 to 1048576; required for types 9, 14 and 15, else optional
//   flags        empty, or "required" and/or "range", separated by ',' or blanks
//   min, max     with "range" both, else both empty: integers for types 1..4
//                (signed 32-bit) and 5..7 (0 to 4294967295), numbers for 8 and
//                13, lengths for 9, 14 and 15, dates (day/month/year) for 10,
//                up to 19/01/2038; min not above max. Types 11 and 12 take none
//   description  optional, at most 255 characters
// A field's size follows from its type: 4 bytes for integers and type 13, 8
// for type 8 and dates, max length + 1 for types 9 and 14, 4 * max length + 1
// for type 15; offsets are the sums of the sizes before.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fields/table_definition.h"

// The definition (with one FieldRange per field) read from the file at
// `path`; none, with `*error` set to one line "PATH:LINE: what is wrong"
// (or "PATH: cannot read: REASON"), when the file cannot be read or is not
// a table file.
std::unique_ptr<TableDefinition> ReadTableFile(const std::string& path, std::string* error);

// As ReadTableFile, for the text of a table file; `origin` stands for the
// path in errors.
std::unique_ptr<TableDefinition> ParseTableText(std::string_view text, std::string_view origin,
                                                std::string* error);

namespace qvcs {

// The bytes of the file at `path`, or none with the system's reason
// (strerror) in `*error`.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error);

}  // namespace qvcs
