// Table definitions: the typed fields of a document table and where each
// field's value lies in a row buffer.
//
// A table has a name and an ordered list of fields; the larger form also has
// one FieldRange per field, the bounds the tag validator checks. A row buffer
// holds one document: each field's value starts at its `offset` and takes
// `size` bytes, the fields laid out in order without gaps (FieldOffset).
//
// Types (`FieldType`) and what a value is in the row:
//   1..4        signed 32-bit integer      5..7, 12  unsigned 32-bit integer
//   8           64-bit double              13        signed 32-bit count of hundredths
//   9           text of at most maxLength bytes, cut when longer
//   14          text of at most maxLength bytes, refused when longer
//   15          UTF-8 text of at most maxLength characters
//   10, 11      date: seconds since 1970-01-01 UTC in 8 bytes (11 is read-only)
//
// Names are matched ignoring ASCII case. A definition is owned by its
// unique_ptr; dropping it releases the arrays with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

inline constexpr std::size_t kTableNameSize = 128;
inline constexpr std::size_t kFieldNameSize = 128;
inline constexpr std::size_t kFieldLabelSize = 128;
inline constexpr std::size_t kFieldDescriptionSize = 256;

// `flags` bits.
inline constexpr uint32_t kFieldRequired = 4;
inline constexpr uint32_t kFieldRangeBound = 8;

struct FieldDefinition {
  char name[kFieldNameSize] = {};
  char label[kFieldLabelSize] = {};  // empty: the name serves
  char description[kFieldDescriptionSize] = {};
  int32_t maxLength = 0;  // bytes for types 9 and 14, characters for 15
  int32_t size = 0;       // bytes the value takes in the row
  uint32_t FieldType = 0;
  int32_t offset = 0;
  uint32_t flags = 0;
};

struct FieldRange {
  int32_t minInt = 0;  // integers, text lengths, dates (seconds since 1970)
  int32_t maxInt = 0;
  double minReal = 0;  // types 8 and 13
  double maxReal = 0;
};

struct TableDefinition {
  char name[kTableNameSize] = {};  // the document type, named in messages
  int32_t fieldCount = 0;
  std::vector<FieldDefinition> fields;  // fieldCount records
  std::vector<FieldRange> ranges;       // fieldCount records, or empty (fields-only form)
};

// A definition for `fieldCount` zero-filled fields, without ranges or with
// one zero-filled FieldRange per field. A count of 0 allocates no arrays.
// None for a negative count or when memory runs out (nothing is kept).
std::unique_ptr<TableDefinition> CreateTableDefinition(int32_t fieldCount);
std::unique_ptr<TableDefinition> CreateTableDefinitionWithRanges(int32_t fieldCount);

// Index of the first field named `name` ignoring case; -1 when none, or the
// table or the name is absent or empty.
int32_t FindField(const TableDefinition* table, const char* name);

// The field named `name`, or none.
const FieldDefinition* GetFieldDefinition(const TableDefinition* table, const char* name);

// The sum of the sizes of the fields before the field named `name` (or, with
// no name, the field at `index`); -1 for no such field, or when the sum does
// not fit 32 bits or a size is negative.
int32_t FieldOffset(const TableDefinition* table, const char* name, int32_t index);

// fieldCount, or -1 for no table.
int32_t GetFieldCount(const TableDefinition* table);

// The field's name, label (the name when the label is empty) or description
// copied into `buffer`: the text's length, or the length + 1 when it does not
// fit below `capacity` (the buffer is then left empty); -1 for no table or
// buffer, an index out of range, or a capacity of 0 or less.
int32_t GetFieldName(const TableDefinition* table, int32_t index, char* buffer, int32_t capacity);
int32_t GetFieldLabel(const TableDefinition* table, int32_t index, char* buffer, int32_t capacity);
int32_t GetFieldDescription(const TableDefinition* table, int32_t index, char* buffer,
                            int32_t capacity);

// `size` or `maxLength`; -1 for no table or an index out of range.
int32_t GetFieldSize(const TableDefinition* table, int32_t index);
int32_t GetFieldMaxLength(const TableDefinition* table, int32_t index);

// `FieldType`, with `maxLength` stored in `*maxLength` when that is given;
// 0 for no table or an index out of range.
uint32_t GetFieldType(const TableDefinition* table, int32_t index, int32_t* maxLength);

// 1 for "_LINKS", "_ANNOTATIONS", "_FAILED_ENTRIES" or "_AUDIT" in any case,
// and for an ASCII letter followed by ASCII letters, digits and underscores;
// 0 for anything else, an absent or empty text included.
int32_t IsValidTableName(const char* text);

namespace qvcs {

// The field at `index`, or none for no table or an index outside both
// fieldCount and the fields array.
const FieldDefinition* FieldAt(const TableDefinition* table, int32_t index);

// FindField for a name that need not be terminated.
int32_t FindFieldNamed(const TableDefinition* table, std::string_view name);

// A fixed-size text member up to its terminator (or its whole size).
template <std::size_t N>
std::string_view TextOf(const char (&text)[N]) {
  std::size_t length = 0;
  while (length < N && text[length] != '\0') ++length;
  return std::string_view(text, length);
}

// The label, or the name when the label is empty.
std::string_view LabelOrName(const FieldDefinition& field);

// What a FieldType holds in the row.
enum class ValueKind {
  kSigned,        // 1..4
  kUnsigned,      // 5..7, 12
  kReal,          // 8
  kText,          // 9, 14, 15
  kDate,          // 10
  kReadOnlyDate,  // 11
  kFixedPoint,    // 13
  kUnknown,       // anything else
};
ValueKind KindOf(uint32_t type);

}  // namespace qvcs
