/*
 * Reads the plain-text table file format into a TableDefinition with one FieldRange per field.
 * TableParser::Parse takes the first significant line as the table line and hands every later one
 * to ParseField. ParseField splits the line into cells and runs the type, max length, flags and
 * bounds steps in that order, because each step reads what earlier ones stored in the field.
 * Offsets are assigned as fields are accepted, so row order is file order. The first failure stops
 * parsing, sets one error line through Fail and yields null.
 */
#include "fields/table_file.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "fields/compare.h"
#include "fields/dates.h"
#include "fields/number_text.h"
#include "platform/file.h"

namespace {

// Upper limit on a text max length. It keeps type 15's size of 4 * length + 1 well inside 32 bits
// (4 * 1048576 + 1 = 4194305).
constexpr int64_t kMaxTextLength = 1048576;

struct TypeName {
  const char* name;
  uint32_t type;
};
constexpr TypeName kTypeNames[] = {{"int", 1},   {"uint", 5},   {"real", 8}, {"text", 9},
                                   {"date", 10}, {"fixed", 13}, {"utf8", 15}};

using qvcs::KindOf;
using Kind = qvcs::ValueKind;

bool IsTextType(uint32_t type) { return KindOf(type) == Kind::kText; }

// Every piece becomes a trimmed cell, empty pieces included, so "a||b|" gives four cells: "a", "",
// "b", "".
std::vector<std::string_view> Split(std::string_view line, char separator) {
  std::vector<std::string_view> cells;
  for (;;) {
    const std::size_t at = line.find(separator);
    cells.push_back(qvcs::TrimSpacesAndTabs(line.substr(0, at)));
    if (at == std::string_view::npos) return cells;
    line.remove_prefix(at + 1);
  }
}

// A decimal integer: an optional minus sign and 1 to 18 digits, nothing else.
std::optional<int64_t> IntegerOf(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  // 18 digits keep value * 10 + digit below the int64 limit. "" and a lone "-" are refused, and
  // "-0" gives 0.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// A finite number as strtod reads it, taking the whole cell.
std::optional<double> FiniteOf(std::string_view cell) {
  // RealOf needs a terminated text, so the cell is copied first. Infinities and NaN, which strtod
  // accepts, are refused here.
  const std::optional<double> value = qvcs::RealOf(std::string(cell).c_str());
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// Copies a cell into a fixed-size text member; false when it does not fit.
template <std::size_t N>
bool CopyCell(std::string_view cell, char (&out)[N]) {
  // Room must remain for the terminator: a 127-character cell fits a 128-byte member, but a
  // 128-character cell does not.
  if (cell.size() >= N) return false;
  cell.copy(out, cell.size());
  out[cell.size()] = '\0';
  return true;
}

class TableParser {
 public:
  TableParser(std::string_view origin, std::string* error) : origin_(origin), error_(error) {}

  std::unique_ptr<TableDefinition> Parse(std::string_view text) {
    // Checked before any splitting so that no NUL byte reaches the later C-string calls on names
    // and bounds.
    if (text.find('\0') != std::string_view::npos) {
      Fail("holds a NUL byte; a table file is text");
      return nullptr;
    }
    auto table = std::make_unique<TableDefinition>();
    int64_t tableLine = 0;
    int64_t rowSize = 0;
    // line_ counts every physical line, skipped ones included, so errors give the file's own line
    // numbers.
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      ++line_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      line = qvcs::TrimSpacesAndTabs(line);
      if (line.empty() || line[0] == '#') continue;
      if (tableLine == 0) {
        if (!ParseTableLine(line, *table)) return nullptr;
        tableLine = line_;
        continue;
      }
      FieldDefinition field;
      FieldRange range;
      if (!ParseField(line, *table, field, range)) return nullptr;
      // The offset is the running sum of earlier sizes. rowSize is 64-bit so the overflow test
      // runs before the sum could wrap.
      field.offset = static_cast<int32_t>(rowSize);
      rowSize += field.size;
      if (rowSize > INT32_MAX) {
        Fail("the fields take more than 2147483647 bytes in a row");
        return nullptr;
      }
      // fieldCount follows the vectors after each push. FindFieldNamed stops at fieldCount, so it
      // sees every field accepted so far when the next name is checked for duplicates.
      table->fields.push_back(field);
      table->ranges.push_back(range);
      table->fieldCount = static_cast<int32_t>(table->fields.size());
    }
    // Errors found at the end of the text report the table line, or no line number when no table
    // line was found.
    line_ = tableLine;
    if (tableLine == 0) {
      Fail("no \"table NAME\" line");
      return nullptr;
    }
    if (table->fields.empty()) {
      Fail("table %s has no fields", table->name);
      return nullptr;
    }
    return table;
  }

 private:
  // Sets the error "ORIGIN:LINE: what" (without a line number before the
  // first line); false.
  bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // vsnprintf cuts the message to 511 bytes. The result is always false, so callers can return
    // Fail(...) directly.
    char what[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(what, sizeof what, format, args);
    va_end(args);
    if (error_ != nullptr) {
      *error_ = std::string(origin_) + ':';
      if (line_ > 0) *error_ += std::to_string(line_) + ':';
      *error_ += ' ';
      *error_ += what;
    }
    return false;
  }

  bool ParseTableLine(std::string_view line, TableDefinition& table) {
    constexpr std::string_view kKeyword = "table";
    // The keyword is case-sensitive and must be followed by a space or tab. "tables X" and a bare
    // "table" are both refused.
    if (line.size() <= kKeyword.size() || line.substr(0, kKeyword.size()) != kKeyword ||
        (line[kKeyword.size()] != ' ' && line[kKeyword.size()] != '\t')) {
      return Fail("expected \"table NAME\" before the fields");
    }
    const std::string name(qvcs::TrimSpacesAndTabs(line.substr(kKeyword.size())));
    // Reserved names such as "_AUDIT" pass the name check too. CopyCell then refuses names of 128
    // characters or more.
    if (IsValidTableName(name.c_str()) == 0 || !CopyCell(name, table.name)) {
      return Fail(
          "\"%s\" is not a table name (a letter, then letters, digits and '_', at most "
          "127 characters)",
          name.c_str());
    }
    return true;
  }

  bool ParseField(std::string_view line, const TableDefinition& table, FieldDefinition& field,
                  FieldRange& range) {
    const std::vector<std::string_view> cells = Split(line, '|');
    if (cells.size() != 7 && cells.size() != 8) {
      return Fail(
          "a field takes 7 or 8 cells separated by '|' (name, label, type, max length, "
          "flags, min, max, description), not %zu",
          cells.size());
    }
    const std::string name(cells[0]);
    if (name.empty() || name.find(':') != std::string::npos || !CopyCell(cells[0], field.name)) {
      return Fail("\"%s\" is not a field name (1 to 127 characters, no ':')", name.c_str());
    }
    // Checked only against fields already pushed, so of two names that differ only in case, the
    // second is refused.
    if (qvcs::FindFieldNamed(&table, name) >= 0) {
      return Fail("field %s appears twice (names are matched ignoring case)", name.c_str());
    }
    if (!CopyCell(cells[1], field.label)) {
      return Fail("the label of field %s is longer than 127 characters", name.c_str());
    }
    if (cells.size() == 8 && !CopyCell(cells[7], field.description)) {
      return Fail("the description of field %s is longer than 255 characters", name.c_str());
    }
    // The && chain fixes the order: max length needs the type to size text fields, and bounds need
    // both the flags and the type.
    return ParseType(cells[2], field) && ParseMaxLength(cells[3], field) &&
           ParseFlags(cells[4], field) && ParseBounds(cells[5], cells[6], field, range);
  }

  bool ParseType(std::string_view cell, FieldDefinition& field) {
    for (const TypeName& t : kTypeNames) {
      // The loop does not stop at a match; the names are distinct, so at most one matches. A word
      // that matches none leaves FieldType 0 for the numeric attempt.
      if (qvcs::EqualIgnoringCase(cell, t.name)) field.FieldType = t.type;
    }
    if (field.FieldType == 0) {
      const std::optional<int64_t> number = IntegerOf(cell);
      if (!number || *number < 1 || *number > 15) {
        return Fail(
            "field %s: \"%.*s\" is not a type (1 to 15, int, uint, real, text, date, "
            "fixed or utf8)",
            field.name, static_cast<int>(cell.size()), cell.data());
      }
      field.FieldType = static_cast<uint32_t>(*number);
    }
    const Kind kind = KindOf(field.FieldType);
    // Real and date fields take 8 bytes and every other kind takes 4. ParseMaxLength, which runs
    // next, replaces the size for text types.
    field.size = kind == Kind::kReal || kind == Kind::kDate || kind == Kind::kReadOnlyDate ? 8 : 4;
    return true;
  }

  bool ParseMaxLength(std::string_view cell, FieldDefinition& field) {
    if (cell.empty()) {
      // A non-text field may leave max length empty and keep 0. A value given for it is still
      // checked and stored, but only text types use it for the size.
      if (!IsTextType(field.FieldType)) return true;
      return Fail("text field %s needs a max length", field.name);
    }
    const std::optional<int64_t> length = IntegerOf(cell);
    if (!length || *length < 0 || *length > kMaxTextLength) {
      return Fail("field %s: max length \"%.*s\" is not a number from 0 to %lld", field.name,
                  static_cast<int>(cell.size()), cell.data(),
                  static_cast<long long>(kMaxTextLength));
    }
    field.maxLength = static_cast<int32_t>(*length);
    if (field.FieldType == 15) {
      // For max length 20, type 15 takes 81 bytes and types 9 and 14 take 21.
      field.size = field.maxLength * 4 + 1;  // UTF-8 takes up to 4 bytes a character
    } else if (IsTextType(field.FieldType)) {
      field.size = field.maxLength + 1;
    }
    return true;
  }

  bool ParseFlags(std::string_view cell, FieldDefinition& field) {
    // Flags are separated by ',' and ' ', so "required,range", "required range" and "required,
    // range" all work. Repeated flags set the same bit again.
    for (std::string_view word : Split(cell, ',')) {
      for (std::string_view flag : Split(word, ' ')) {
        if (flag.empty()) continue;
        if (flag == "required") {
          field.flags |= kFieldRequired;
        } else if (flag == "range") {
          field.flags |= kFieldRangeBound;
        } else {
          return Fail("field %s: unknown flag \"%.*s\" (required, range)", field.name,
                      static_cast<int>(flag.size()), flag.data());
        }
      }
    }
    return true;
  }

  bool ParseBounds(std::string_view min, std::string_view max, const FieldDefinition& field,
                   FieldRange& range) {
    const bool bound = (field.flags & kFieldRangeBound) != 0;
    if (!bound) {
      if (min.empty() && max.empty()) return true;
      return Fail("field %s has min or max but not the flag \"range\"", field.name);
    }
    // Types 11 and 12 cannot carry a range; the error names the type number.
    if (field.FieldType == 11 || field.FieldType == 12) {
      return Fail("field %s: type %u is never range-checked", field.name, field.FieldType);
    }
    if (min.empty() || max.empty()) {
      return Fail("field %s: \"range\" needs both min and max", field.name);
    }
    // Types 8 and 13 keep their bounds as doubles. A fixed field with min 0 and max 1000000 stores
    // 0.0 and 1000000.0.
    if (KindOf(field.FieldType) == Kind::kReal || KindOf(field.FieldType) == Kind::kFixedPoint) {
      const std::optional<double> low = FiniteOf(min);
      const std::optional<double> high = FiniteOf(max);
      if (!low || !high) return Fail("field %s: min and max must be numbers", field.name);
      if (*low > *high) return Fail("field %s: min is above max", field.name);
      range.minReal = *low;
      range.maxReal = *high;
      return true;
    }
    const std::optional<int64_t> low = IntBound(min, field);
    // The max bound is parsed only when min succeeded, so just one error is reported. An empty
    // high therefore covers both failures.
    const std::optional<int64_t> high = low ? IntBound(max, field) : std::nullopt;
    if (!high) return false;
    if (*low > *high) return Fail("field %s: min is above max", field.name);
    // Types 5..7 are compared unsigned: their bounds keep their bits.
    range.minInt = static_cast<int32_t>(static_cast<uint32_t>(*low));
    range.maxInt = static_cast<int32_t>(static_cast<uint32_t>(*high));
    return true;
  }

  // A bound of an integer, text or date field; none after an error.
  std::optional<int64_t> IntBound(std::string_view cell, const FieldDefinition& field) {
    const std::string text(cell);
    int64_t low = INT32_MIN;
    int64_t high = INT32_MAX;
    std::optional<int64_t> value;
    const char* kind = "an integer from -2147483648 to 2147483647";
    // A date becomes the seconds NormaliseTime gives. Seconds above INT32_MAX, that is dates past
    // 19/01/2038, fail the high check below.
    if (KindOf(field.FieldType) == Kind::kDate) {
      kind = "a date (day/month/year) up to 19/01/2038";
      std::optional<std::tm> date = ParseDate(text.c_str());
      if (date) value = NormaliseTime(&*date);
    } else {
      value = IntegerOf(cell);
      if (KindOf(field.FieldType) == Kind::kUnsigned) {
        kind = "an integer from 0 to 4294967295";
        low = 0;
        high = UINT32_MAX;
      } else if (IsTextType(field.FieldType)) {
        kind = "a length from 0 to 2147483647";
        low = 0;
      }
    }
    // A value that did not parse, or lies outside low..high, fails with the kind text chosen
    // above.
    if (!value || *value < low || *value > high) {
      Fail("field %s: bound \"%s\" is not %s", field.name, text.c_str(), kind);
      return std::nullopt;
    }
    return value;
  }

  std::string_view origin_;
  std::string* error_;
  int64_t line_ = 0;
};

}  // namespace

std::unique_ptr<TableDefinition> ParseTableText(std::string_view text, std::string_view origin,
                                                std::string* error) {
  return TableParser(origin, error).Parse(text);
}

std::unique_ptr<TableDefinition> ReadTableFile(const std::string& path, std::string* error) {
  std::string reason;
  const std::optional<std::string> text = qvcs::ReadWholeFile(path, &reason);
  if (!text) {
    // A read failure names the path and the system's reason, with no line number.
    if (error != nullptr) *error = path + ": cannot read: " + reason;
    return nullptr;
  }
  return ParseTableText(*text, path, error);
}

namespace qvcs {

std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error) {
  const UniqueFile file = OpenFile(path.c_str(), "rb");
  std::string bytes;
  if (file) {
    char block[4096];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) bytes.append(block, got);
  }
  if (!file || std::ferror(file.get())) {
    *error = std::strerror(errno);
    return std::nullopt;
  }
  return bytes;
}

}  // namespace qvcs
