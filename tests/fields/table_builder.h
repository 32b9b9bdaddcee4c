// Table definitions for tests, written as a list of fields.
//
//   auto table = MakeTable("Docs", {{"Title", 9, 10, kFieldRequired}, {"Pages", 1}});
//
// A field's size is its type's width (4, or 8 for types 8, 10 and 11),
// maxLength + 1 for types 9 and 14, or 4 * maxLength + 1 for type 15, unless
// given; offsets follow in order.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "fields/table_definition.h"

struct TestField {
  const char* name;
  uint32_t type;
  int32_t maxLength = 0;
  uint32_t flags = 0;
  FieldRange range = {};
  const char* label = "";
  int32_t size = -1;  // -1: from the type
};

inline std::unique_ptr<TableDefinition> MakeTable(const char* name,
                                                  const std::vector<TestField>& fields) {
  auto table = CreateTableDefinitionWithRanges(static_cast<int32_t>(fields.size()));
  std::strcpy(table->name, name);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const TestField& s = fields[i];
    FieldDefinition& f = table->fields[i];
    std::strcpy(f.name, s.name);
    std::strcpy(f.label, s.label);
    f.FieldType = s.type;
    f.maxLength = s.maxLength;
    f.flags = s.flags;
    f.size = s.size >= 0                                     ? s.size
             : s.type == 15                                  ? s.maxLength * 4 + 1
             : (s.type == 9 || s.type == 14)                 ? s.maxLength + 1
             : (s.type == 8 || s.type == 10 || s.type == 11) ? 8
                                                             : 4;
    table->ranges[i] = s.range;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    table->fields[i].offset = FieldOffset(table.get(), nullptr, static_cast<int32_t>(i));
  }
  return table;
}

// A zero-filled row that holds every field of `table`.
inline std::vector<uint8_t> RowFor(const TableDefinition& table) {
  const FieldDefinition& last = table.fields.back();
  return std::vector<uint8_t>(static_cast<std::size_t>(last.offset + last.size), 0);
}

// Seconds since 1970 of a UTC date.
inline int64_t UtcSeconds(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  return static_cast<int64_t>(timegm(&tm));
}
