/*
 * Builds table definitions and answers lookups on them: fields by index or by case-insensitive
 * name, row offsets, copied-out texts, type kinds and table-name checks. Every index lookup goes
 * through FieldAt, which checks both fieldCount and the fields vector's length, so a count that
 * disagrees with the vector never leads past it. The C-style entry points report absence with -1
 * or 0 and copy texts into caller buffers through one shared helper. The qvcs functions return
 * views into the definition's fixed-size arrays, which stay valid only while the definition lives.
 */
#include "fields/table_definition.h"

#include <cstring>
#include <new>

#include "fields/compare.h"

namespace {

// make_unique and resize can throw bad_alloc. The exception is caught so the caller gets null, and
// the partly built table is released by its unique_ptr on the way out.
std::unique_ptr<TableDefinition> Create(int32_t fieldCount, bool withRanges) {
  if (fieldCount < 0) return nullptr;
  try {
    auto table = std::make_unique<TableDefinition>();
    table->fieldCount = fieldCount;
    table->fields.resize(static_cast<std::size_t>(fieldCount));
    if (withRanges) table->ranges.resize(static_cast<std::size_t>(fieldCount));
    return table;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Copies `text` into the caller's buffer as the name getters do.
int32_t CopyOut(std::string_view text, char* buffer, int32_t capacity) {
  const auto length = static_cast<int32_t>(text.size());
  // The terminator needs one more byte, so a 5-byte text needs capacity 6. With capacity 5 the
  // buffer gets "" and 6 is returned, which is the capacity to retry with. GetFieldText has
  // already ensured capacity > 0, so buffer[0] exists.
  if (length >= capacity) {
    buffer[0] = '\0';
    return length + 1;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[length] = '\0';
  return length;
}

// The text chosen by `pick` from the field at `index`, copied out.
template <typename Pick>
int32_t GetFieldText(const TableDefinition* table, int32_t index, char* buffer, int32_t capacity,
                     Pick pick) {
  const FieldDefinition* field = qvcs::FieldAt(table, index);
  if (field == nullptr || buffer == nullptr || capacity <= 0) return -1;
  return CopyOut(pick(*field), buffer, capacity);
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

namespace qvcs {

const FieldDefinition* FieldAt(const TableDefinition* table, int32_t index) {
  if (table == nullptr || index < 0 || index >= table->fieldCount ||
      static_cast<std::size_t>(index) >= table->fields.size()) {
    return nullptr;
  }
  return &table->fields[static_cast<std::size_t>(index)];
}

int32_t FindFieldNamed(const TableDefinition* table, std::string_view name) {
  if (table == nullptr || name.empty()) return -1;
  // Scans until FieldAt refuses an index, so the shorter of fieldCount and the vector bounds the
  // loop. When names repeat, the first match wins.
  for (int32_t i = 0; FieldAt(table, i) != nullptr; ++i) {
    if (EqualIgnoringCase(TextOf(table->fields[static_cast<std::size_t>(i)].name), name)) return i;
  }
  return -1;
}

std::string_view LabelOrName(const FieldDefinition& field) {
  const std::string_view label = TextOf(field.label);
  return label.empty() ? TextOf(field.name) : label;
}

// Type numbers map to kinds as the header's table lists them; 0 and anything above 15 fall to
// kUnknown.
ValueKind KindOf(uint32_t type) {
  switch (type) {
    case 1:
    case 2:
    case 3:
    case 4: return ValueKind::kSigned;
    case 5:
    case 6:
    case 7:
    case 12: return ValueKind::kUnsigned;
    case 8: return ValueKind::kReal;
    case 9:
    case 14:
    case 15: return ValueKind::kText;
    case 10: return ValueKind::kDate;
    case 11: return ValueKind::kReadOnlyDate;
    case 13: return ValueKind::kFixedPoint;
    default: return ValueKind::kUnknown;
  }
}

}  // namespace qvcs

std::unique_ptr<TableDefinition> CreateTableDefinition(int32_t fieldCount) {
  return Create(fieldCount, false);
}

std::unique_ptr<TableDefinition> CreateTableDefinitionWithRanges(int32_t fieldCount) {
  return Create(fieldCount, true);
}

int32_t FindField(const TableDefinition* table, const char* name) {
  if (name == nullptr) return -1;
  return qvcs::FindFieldNamed(table, name);
}

const FieldDefinition* GetFieldDefinition(const TableDefinition* table, const char* name) {
  return qvcs::FieldAt(table, FindField(table, name));
}

int32_t FieldOffset(const TableDefinition* table, const char* name, int32_t index) {
  // A given name overrides index. An unknown name yields -1, which FieldAt then refuses.
  if (name != nullptr) index = FindField(table, name);
  if (qvcs::FieldAt(table, index) == nullptr) return -1;
  int64_t offset = 0;
  // Sums in 64 bits so that large sizes cannot wrap before the check. For sizes 4, 8 and 21, the
  // field at index 2 sits at offset 12.
  for (int32_t i = 0; i < index; ++i) {
    const int32_t size = table->fields[static_cast<std::size_t>(i)].size;
    if (size < 0) return -1;
    offset += size;
    if (offset > INT32_MAX) return -1;
  }
  return static_cast<int32_t>(offset);
}

int32_t GetFieldCount(const TableDefinition* table) {
  return table == nullptr ? -1 : table->fieldCount;
}

int32_t GetFieldName(const TableDefinition* table, int32_t index, char* buffer, int32_t capacity) {
  return GetFieldText(table, index, buffer, capacity,
                      [](const FieldDefinition& f) { return qvcs::TextOf(f.name); });
}

int32_t GetFieldLabel(const TableDefinition* table, int32_t index, char* buffer, int32_t capacity) {
  return GetFieldText(table, index, buffer, capacity, qvcs::LabelOrName);
}

int32_t GetFieldDescription(const TableDefinition* table, int32_t index, char* buffer,
                            int32_t capacity) {
  return GetFieldText(table, index, buffer, capacity,
                      [](const FieldDefinition& f) { return qvcs::TextOf(f.description); });
}

int32_t GetFieldSize(const TableDefinition* table, int32_t index) {
  const FieldDefinition* field = qvcs::FieldAt(table, index);
  return field == nullptr ? -1 : field->size;
}

int32_t GetFieldMaxLength(const TableDefinition* table, int32_t index) {
  const FieldDefinition* field = qvcs::FieldAt(table, index);
  return field == nullptr ? -1 : field->maxLength;
}

uint32_t GetFieldType(const TableDefinition* table, int32_t index, int32_t* maxLength) {
  const FieldDefinition* field = qvcs::FieldAt(table, index);
  if (field == nullptr) return 0;
  if (maxLength != nullptr) *maxLength = field->maxLength;
  return field->FieldType;
}

int32_t IsValidTableName(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  // Reserved names are accepted before the letter-first rule, which their leading underscore would
  // fail.
  for (const char* reserved : {"_LINKS", "_ANNOTATIONS", "_FAILED_ENTRIES", "_AUDIT"}) {
    if (qvcs::EqualIgnoringCase(text, reserved)) return 1;
  }
  if (!IsAsciiLetter(*text)) return 0;
  for (const char* p = text + 1; *p != '\0'; ++p) {
    if (!IsAsciiLetter(*p) && !IsAsciiDigit(*p) && *p != '_') return 0;
  }
  return 1;
}
