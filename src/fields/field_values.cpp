/*
 * Reads and writes typed values inside a caller's row buffer, each field found through FieldAt of
 * its table and read at its offset. Load and Store move values with memcpy, so offsets need no
 * alignment. SetFieldFromText looks a field up by name, gathers the names for messages in a
 * Setting and dispatches on the field's kind to SetText, SetDate or SetFixedPoint;
 * SetRowColumnValuesFromStringList feeds it one entry at a time. Both text getters share
 * ValueAsText, differing only in the format of doubles, and every index-based accessor starts with
 * RowField.
 */
#include "fields/field_values.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>

#include "app/logging/log.h"
#include "app/logging/strings.h"
#include "fields/dates.h"
#include "fields/utf8.h"
#include "platform/numeric.h"

namespace {

using Kind = qvcs::ValueKind;

template <typename T>
T Load(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <typename T>
void Store(uint8_t* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

const FieldDefinition* RowField(const TableDefinition* table, int32_t index, const void* row) {
  return row == nullptr ? nullptr : qvcs::FieldAt(table, index);
}

// The value of a text field: its bytes up to the terminator, never past
// the field's size.
std::string FieldText(const FieldDefinition& field, const uint8_t* row) {
  if (field.size <= 0) return std::string();
  const char* bytes = reinterpret_cast<const char*>(row + field.offset);
  std::size_t length = 0;
  while (length < static_cast<std::size_t>(field.size) && bytes[length] != '\0') ++length;
  return std::string(bytes, length);
}

// The bytes a text of a type 9, 14 or 15 field may take with its
// terminator: maxLength + 1, and never more than the field's size.
int64_t TextCapacity(const FieldDefinition& field) {
  // 64-bit so that maxLength + 1 cannot overflow; maxLength 20 and size 16 give 16, room for 15
  // characters and the terminator.
  const int64_t wanted = int64_t{field.maxLength} + 1;
  return wanted < field.size ? wanted : field.size;
}

// The message context of one SetFieldFromText call.
struct Setting {
  const char* fieldName;
  std::string document;
  const char* text;

  // Appends `why` to the shared message, so each refusal names the field, the table and the
  // rejected text.
  void Refuse(const char* why) const {
    LogMessage(0, "Unable to set field %s in document %s as >%s< %s", fieldName, document.c_str(),
               text, why);
  }
};

int32_t SetText(const Setting& s, const FieldDefinition& field, uint8_t* value) {
  const std::size_t length = std::strlen(s.text);
  const int64_t capacity = TextCapacity(field);
  switch (field.FieldType) {
    case 9:
      // Type 9 cuts the text rather than refusing it; a capacity below 1 leaves no room even for
      // the terminator.
      if (capacity < 1) break;
      CopyStringBounded(reinterpret_cast<char*>(value), s.text, static_cast<std::size_t>(capacity));
      return 0;
    case 14:
      // Type 14 refuses instead: with a capacity of 16, a text of 15 bytes fits and one of 16 does
      // not.
      if (static_cast<int64_t>(length) >= capacity) break;
      std::memcpy(value, s.text, length + 1);
      return 0;
    default:  // 15
      if (IsValidUtf8(s.text) == 0) {
        s.Refuse("is not valid UTF-8");
        return -1;
      }
      // Characters and bytes are checked separately: maxLength counts characters and size counts
      // bytes with the terminator, so 4 characters of 3 bytes each need a size of 13.
      if (Utf8Length(s.text) > field.maxLength || static_cast<int64_t>(length) >= field.size) {
        break;
      }
      std::memcpy(value, s.text, length + 1);
      return 0;
  }
  s.Refuse("as it is too long");
  return -1;
}

int32_t SetDate(const Setting& s, uint8_t* value) {
  // An empty text clears all 8 bytes, where a date writes only the first 4.
  if (*s.text == '\0') {
    Store<uint64_t>(value, 0);
    return 0;
  }
  const std::optional<std::tm> date = ParseDate(s.text);
  std::tm normalised = date.value_or(std::tm{});
  // -1 marks both an unparsed text and a failed normalisation, so both reach the refusal below.
  const int64_t seconds = date ? NormaliseTime(&normalised) : -1;
  // Dates before 1970 give negative seconds, and dates after kLastFieldDate do not fit the 4 bytes
  // stored.
  if (seconds < 0 || seconds > kLastFieldDate) {
    s.Refuse("does not appear to be a valid date");
    return -1;
  }
  Store<uint32_t>(value, static_cast<uint32_t>(seconds));
  return 0;
}

int32_t SetFixedPoint(const Setting& s, uint8_t* value) {
  // strtod reads the leading number and ignores the rest; 12.345 gives about 1234.5 hundredths,
  // stored as 1234.
  const double hundredths = std::strtod(s.text, nullptr) * 100;
  // The nudge away from zero offsets binary rounding: 0.29 * 100 is 28.999999999999996, which then
  // truncates to 29 rather than 28.
  const double count = std::trunc(hundredths < 0 ? hundredths - 0.000001 : hundredths + 0.000001);
  // Also false for a NaN.
  if (!(count >= INT32_MIN && count <= INT32_MAX)) {
    s.Refuse("is out of range");
    return -1;
  }
  Store<int32_t>(value, static_cast<int32_t>(count));
  return 0;
}

// The value as text: numbers and dates built in a scratch buffer and copied
// out when they fit, texts copied straight out.
int32_t ValueAsText(const TableDefinition* table, int32_t index, const uint8_t* row, char* buffer,
                    int32_t capacity, const char* doubleFormat) {
  const FieldDefinition* field = RowField(table, index, row);
  if (field == nullptr || buffer == nullptr || capacity <= 1) return -1;
  // Emptied first so that every later return leaves a valid text, even the too-small and
  // unknown-type ones.
  buffer[0] = '\0';
  const uint8_t* value = row + field->offset;
  char text[1024];
  switch (qvcs::KindOf(field->FieldType)) {
    case Kind::kSigned: std::snprintf(text, sizeof text, "%d", Load<int32_t>(value)); break;
    case Kind::kUnsigned: std::snprintf(text, sizeof text, "%u", Load<uint32_t>(value)); break;
    case Kind::kReal:
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      std::snprintf(text, sizeof text, doubleFormat, Load<double>(value));
#pragma GCC diagnostic pop
      break;
    case Kind::kFixedPoint:
      std::snprintf(text, sizeof text, "%.2f", Load<int32_t>(value) / 100.0);
      break;
    case Kind::kDate:
    case Kind::kReadOnlyDate: {
      // Any 32-bit count of seconds has a date (1970 to 2106).
      const std::tm date = *qvcs::UtcBrokenDown(Load<uint32_t>(value));
      std::snprintf(text, sizeof text, "%02d/%02d/%04d", date.tm_mday, date.tm_mon + 1,
                    date.tm_year + 1900);
      break;
    }
    case Kind::kText: {
      const std::string bytes = FieldText(*field, row);
      // Texts go straight to the buffer, never past min(capacity, size) bytes, and report 0 rather
      // than a length.
      const int32_t limit = capacity < field->size ? capacity : field->size;
      if (limit > 0) CopyStringBounded(buffer, bytes.c_str(), static_cast<std::size_t>(limit));
      return 0;
    }
    case Kind::kUnknown: return -1;
  }
  const auto length = static_cast<int32_t>(std::strlen(text));
  // Too small: the size needed with the terminator comes back and the buffer stays empty; with a
  // capacity of 4, 12345 returns 6.
  if (length >= capacity) return length + 1;
  std::memcpy(buffer, text, static_cast<std::size_t>(length) + 1);
  return length;
}

bool IsDateType(uint32_t type) {
  return qvcs::KindOf(type) == Kind::kDate || qvcs::KindOf(type) == Kind::kReadOnlyDate;
}

}  // namespace

int32_t SetFieldFromText(const TableDefinition* table, const char* fieldName, uint8_t* row,
                         const char* text) {
  if (table == nullptr || row == nullptr || fieldName == nullptr || text == nullptr) return -1;
  const Setting s{fieldName, std::string(qvcs::TextOf(table->name)), text};
  // Name lookup and index lookup are combined; if either fails, field is null and the name is
  // logged as not found.
  const FieldDefinition* field = qvcs::FieldAt(table, FindField(table, fieldName));
  if (field == nullptr) {
    LogMessage(0, "Could not find field %s in document %s to set its value", fieldName,
               s.document.c_str());
    return -1;
  }
  uint8_t* value = row + field->offset;
  switch (qvcs::KindOf(field->FieldType)) {
    // Number kinds have no refusal path: whatever the text holds is stored.
    case Kind::kSigned: Store<int32_t>(value, Atoi32(text)); return 0;
    case Kind::kUnsigned: Store<uint32_t>(value, Strtoul32(text)); return 0;
    case Kind::kReal: Store<double>(value, std::strtod(text, nullptr)); return 0;
    case Kind::kText: return SetText(s, *field, value);
    case Kind::kDate: return SetDate(s, value);
    case Kind::kFixedPoint: return SetFixedPoint(s, value);
    // Read-only dates cannot be set from text and share the unknown-type message.
    case Kind::kReadOnlyDate:
    case Kind::kUnknown: break;
  }
  LogMessage(0, "Unknown FieldType for field %s in document %s", fieldName, s.document.c_str());
  return -1;
}

int32_t SetRowColumnValuesFromStringList(const TableDefinition* table, uint8_t* row,
                                         const char* list) {
  if (table == nullptr || row == nullptr || list == nullptr) return -1;
  // Each entry ends at its own terminator and the list ends at an empty entry, so an empty list
  // sets nothing and returns 0.
  for (const char* entry = list; *entry != '\0'; entry += std::strlen(entry) + 1) {
    // The value is the rest of the entry, already terminated in the list;
    // only the name needs a terminated copy.
    const char* colon = std::strchr(entry, ':');
    if (colon == nullptr) {
      LogMessage(0, "SetRowColumnValuesFromStringList:Missing colon");
      return -1;
    }
    std::string name;
    try {
      // Only the part before the first colon is taken; later colons stay in the value, so note:a:b
      // sets note to a:b.
      name.assign(entry, colon);
    } catch (const std::bad_alloc&) {
      LogMessage(0,
                 "SetRowColumnValuesFromStringList:Unable to duplicate large string for deposit "
                 "to table %s",
                 std::string(qvcs::TextOf(table->name)).c_str());
      return -1;
    }
    if (SetFieldFromText(table, name.c_str(), row, colon + 1) != 0) return -1;
  }
  return 0;
}

int32_t GetFieldAsText(const TableDefinition* table, int32_t index, const uint8_t* row,
                       char* buffer, int32_t capacity) {
  // %.12G keeps 12 significant digits and drops trailing zeros: 0.5 prints 0.5, and 1e20 prints
  // 1E+20.
  return ValueAsText(table, index, row, buffer, capacity, "%.12G");
}

int32_t GetFieldAsFixedText(const TableDefinition* table, int32_t index, const uint8_t* row,
                            char* buffer, int32_t capacity) {
  return ValueAsText(table, index, row, buffer, capacity, "%f");
}

int32_t FormatDateField(const TableDefinition* table, int32_t index, const uint8_t* row,
                        const char* format, char* buffer, int32_t capacity) {
  const FieldDefinition* field = RowField(table, index, row);
  if (field == nullptr || format == nullptr || buffer == nullptr || capacity <= 1) return -1;
  buffer[0] = '\0';
  if (!IsDateType(field->FieldType)) return -1;
  const int64_t seconds = Load<int64_t>(row + field->offset);
  // A negative count is refused before conversion; UtcBrokenDown refuses a year beyond tm_year.
  const std::optional<std::tm> date = seconds < 0 ? std::nullopt : qvcs::UtcBrokenDown(seconds);
  if (!date) return -1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const std::size_t written =
      std::strftime(buffer, static_cast<std::size_t>(capacity), format, &*date);
#pragma GCC diagnostic pop
  // strftime gives 0 when the text and its terminator do not fit, which leaves the array's
  // contents indeterminate, so it is emptied again.
  if (written == 0) buffer[0] = '\0';
  return static_cast<int32_t>(written);
}

int64_t GetDateField(const TableDefinition* table, int32_t index, const uint8_t* row) {
  const FieldDefinition* field = RowField(table, index, row);
  if (field == nullptr) return 0;
  return IsDateType(field->FieldType) ? Load<int64_t>(row + field->offset) : -1;
}

int32_t GetFieldInt(const TableDefinition* table, int32_t index, const uint8_t* row) {
  const FieldDefinition* field = RowField(table, index, row);
  if (field == nullptr) return 0;
  const uint8_t* value = row + field->offset;
  switch (qvcs::KindOf(field->FieldType)) {
    case Kind::kSigned:
    // Both are read as signed, so an unsigned 4294967295 comes back as -1.
    case Kind::kUnsigned: return Load<int32_t>(value);
    case Kind::kReal: {
      const double d = Load<double>(value);
      // The range test comes before the cast, which is undefined for doubles outside int32_t; a
      // NaN fails both tests and gives 0.
      return d >= INT32_MIN && d <= INT32_MAX ? static_cast<int32_t>(d) : 0;
    }
    // Integer division truncates towards zero: -150 hundredths gives -1.
    case Kind::kFixedPoint: return Load<int32_t>(value) / 100;
    default: return 0;
  }
}

long double GetFieldNumber(const TableDefinition* table, int32_t index, const uint8_t* row) {
  const FieldDefinition* field = RowField(table, index, row);
  if (field == nullptr) return 0;
  const uint8_t* value = row + field->offset;
  switch (qvcs::KindOf(field->FieldType)) {
    case Kind::kSigned: return Load<int32_t>(value);
    case Kind::kUnsigned: return Load<uint32_t>(value);
    case Kind::kReal: return Load<double>(value);
    // Divided in long double: 12345 gives 123.45 as closely as that type holds.
    case Kind::kFixedPoint: return Load<int32_t>(value) / 100.0L;
    default: return 0;
  }
}

int32_t SetFieldRaw(const TableDefinition* table, int32_t index, uint8_t* row, const void* data) {
  const FieldDefinition* field = RowField(table, index, row);
  // A negative size is refused before its conversion to size_t.
  if (field == nullptr || data == nullptr || field->size < 0) return -1;
  std::memcpy(row + field->offset, data, static_cast<std::size_t>(field->size));
  return 0;
}

int32_t GetFieldRaw(const TableDefinition* table, int32_t index, const uint8_t* row, void* data) {
  const FieldDefinition* field = RowField(table, index, row);
  if (field == nullptr || data == nullptr || field->size < 0) return -1;
  std::memcpy(data, row + field->offset, static_cast<std::size_t>(field->size));
  return 0;
}

int32_t SetFieldInt32(const TableDefinition* table, int32_t index, uint8_t* row, int32_t value) {
  const FieldDefinition* field = RowField(table, index, row);
  if (field == nullptr) return -1;
  Store<int32_t>(row + field->offset, value);
  return 0;
}

int32_t SetField64(const TableDefinition* table, int32_t index, uint8_t* row, uint32_t low,
                   uint32_t high) {
  const FieldDefinition* field = RowField(table, index, row);
  if (field == nullptr) return -1;
  Store<uint32_t>(row + field->offset, low);
  Store<uint32_t>(row + field->offset + 4, high);
  return 0;
}
