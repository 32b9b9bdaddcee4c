/*
 * Checks a document's tag text, made of "NAME:value" lines, against a table definition and its
 * ranges, and builds a report of failures. ValidateTagsWithOptions walks the lines, resolves each
 * name with FindFieldNamed and passes the value to one ValueCheck. ValueCheck picks an integer,
 * real, text or date check from the field's type kind. After the lines, every required field never
 * given a non-blank value is reported. All failures go through AddValidateFailMessage, which sets
 * the shared failed flag and starts the report with a header line on the first one; a run without
 * failures replaces the report with a success line.
 */
#include "fields/tag_validation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "app/logging/log.h"
#include "fields/dates.h"
#include "fields/field_values.h"
#include "fields/number_text.h"
#include "fields/utf8.h"
#include "platform/numeric.h"

namespace {

using qvcs::IsBlank;

constexpr double kRealSlack = 0.000001;
constexpr std::size_t kUtf8DumpBytes = 60;

// An optional minus sign and at most 10 decimal digits (a sign alone, or
// nothing at all, included).
bool IsIntegerText(std::string_view text) {
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  if (text.size() > 10) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string NotUtf8Message(std::string_view value) {
  std::string message = "Value is not valid UTF-8: (";
  // The terminator counts as a byte of a value shorter than the dump.
  const std::size_t count = value.size() < kUtf8DumpBytes ? value.size() + 1 : kUtf8DumpBytes;
  for (std::size_t i = 0; i < count; ++i) {
    char hex[4];
    const unsigned byte = i < value.size() ? static_cast<unsigned char>(value[i]) : 0u;
    // Each byte takes three characters plus snprintf's terminator, which fits the 4-byte buffer
    // exactly.
    std::snprintf(hex, sizeof hex, "%02X ", byte);
    message += hex;
  }
  return message + ")";
}

// The check of one value: the field, its range, the report and the run's
// options.
class ValueCheck {
 public:
  struct Options {
    int32_t mode = kCheckBlankValid;
    bool useLabels = false;
    bool checkDates = false;
    bool stopWhenTooLong = false;
  };

  ValueCheck(const TableDefinition* table, const FieldRange* ranges, std::string* report,
             int32_t* failed, Options options)
      : table_(table), ranges_(ranges), report_(report), failed_(failed), options_(options) {}

  // True when the value at `index` is valid; each failure adds one line.
  bool Check(int32_t index, std::string_view value) {
    // index is used unchecked in both arrays, so callers must pass a valid index and ranges must
    // hold a record for every field.
    field_ = &table_->fields[static_cast<std::size_t>(index)];
    range_ = &ranges_[index];
    const bool required = (field_->flags & kFieldRequired) != 0;
    // Only these modes report a blank required value here. In other modes a blank value goes on to
    // the type check.
    const bool modeRequires =
        options_.mode == kCheckRequired || options_.mode == kCheckRequiredThenBlankValid;
    if (modeRequires && required && IsBlank(value)) return Fail("Required but not present");
    // Type 11 (read-only date) falls to the default and fails as unsupported.
    switch (qvcs::KindOf(field_->FieldType)) {
      case qvcs::ValueKind::kSigned:
      case qvcs::ValueKind::kUnsigned: return CheckInteger(value);
      case qvcs::ValueKind::kReal:
      case qvcs::ValueKind::kFixedPoint: return CheckReal(value);
      case qvcs::ValueKind::kText: return CheckText(value);
      case qvcs::ValueKind::kDate: return CheckDate(value);
      default: return Fail("Field type unknown or unsupported");
    }
  }

 private:
  bool RangeBound() const { return (field_->flags & kFieldRangeBound) != 0; }

  bool Fail(const std::string& message) {
    // With useLabels the report names the field by its label, or by its name when the label is
    // empty.
    const std::string_view name =
        options_.useLabels ? qvcs::LabelOrName(*field_) : qvcs::TextOf(field_->name);
    AddValidateFailMessage(table_, report_, std::string(name).c_str(), message.c_str(), failed_);
    return false;
  }

  bool CheckInteger(std::string_view value) {
    // Blank passes except in kCheckRequired mode. Trimming spaces and tabs lets " 42 " pass as 42.
    if (options_.mode != kCheckRequired && IsBlank(value)) return true;
    const std::string text(qvcs::TrimSpacesAndTabs(value));
    if (!IsIntegerText(text)) return Fail("Not an integer");
    // Type 12 is never range-bound.
    if (!RangeBound() || field_->FieldType == 12) return true;
    bool inside;
    // Each kind is compared in its own arithmetic. For types 5..7, minInt and maxInt hold the
    // unsigned bits stored by the table reader, so a max kept as -1 compares as 4294967295.
    if (qvcs::KindOf(field_->FieldType) == qvcs::ValueKind::kSigned) {
      const int32_t n = Atoi32(text.c_str());
      inside = n >= range_->minInt && n <= range_->maxInt;
    } else {
      const uint32_t n = Strtoul32(text.c_str());
      inside =
          n >= static_cast<uint32_t>(range_->minInt) && n <= static_cast<uint32_t>(range_->maxInt);
    }
    return inside || Fail("Value out of min/max range");
  }

  bool CheckReal(std::string_view value) {
    if (IsBlank(value)) return true;
    const std::optional<double> number = qvcs::RealOf(std::string(value).c_str());
    if (!number) return Fail("Not a floating point number");
    // Written so that a NaN lies outside any range.
    const bool inside =
        *number >= range_->minReal - kRealSlack && *number <= range_->maxReal + kRealSlack;
    // Without the range flag any parsed number passes, NaN included.
    return !RangeBound() || inside || Fail("Value out of min/max range");
  }

  bool CheckText(std::string_view value) {
    const std::string text(value);
    int64_t length = static_cast<int64_t>(text.size());
    // Type 15 counts characters and the other text types count bytes. Invalid UTF-8 stops the
    // check before any length test.
    if (field_->FieldType == 15) {
      if (IsValidUtf8(text.c_str()) == 0) return Fail(NotUtf8Message(value));
      length = Utf8Length(text.c_str());
    }
    // A too-long value is reported once. Without stopWhenTooLong the range test still runs, and
    // the result is false either way.
    const bool tooLong = length > field_->maxLength;
    if (tooLong) {
      Fail("Value is longer than maximum length");
      if (options_.stopWhenTooLong) return false;
    }
    if (RangeBound() && (length < range_->minInt || length > range_->maxInt)) {
      return Fail("Value out of min/max range");
    }
    return !tooLong;
  }

  bool CheckDate(std::string_view value) {
    if (IsBlank(value)) return true;
    const std::optional<std::tm> parts = ParseDateParts(std::string(value).c_str());
    // A year before 1970 would be read a century later by the
    // normalisation; no date field holds it.
    if (!parts || parts->tm_year < 70) return Fail("Invalid date");
    std::tm normalised = *parts;
    int64_t seconds = NormaliseTime(&normalised);
    // Also refuses the normalisation's "no result" (-1), before rounding
    // can hide it.
    if (seconds < 0 || seconds > kLastFieldDate) return Fail("Invalid date");
    // Rounds up to a whole day: with 86400-second days, 3600 becomes 86400 while 172800 stays.
    // Bounds are therefore compared with day boundaries.
    seconds = (seconds + kSecondsPerDay - 1) / kSecondsPerDay * kSecondsPerDay;
    // Converting the rounded seconds back and comparing day, month and year catches any date that
    // normalisation and rounding moved to another day.
    if (options_.checkDates) {
      const std::optional<std::tm> date = qvcs::UtcBrokenDown(seconds);
      if (!date) return Fail("Invalid date");
      if (date->tm_mday != parts->tm_mday) return Fail("Day of the month is invalid");
      if (date->tm_mon != parts->tm_mon) return Fail("Month is invalid");
      if (date->tm_year != parts->tm_year) return Fail("Year is invalid");
    }
    const bool inside = seconds >= range_->minInt && seconds <= range_->maxInt;
    return !RangeBound() || inside || Fail("Value out of min/max range");
  }

  const TableDefinition* table_;
  const FieldRange* ranges_;
  std::string* report_;
  int32_t* failed_;
  Options options_;
  const FieldDefinition* field_ = nullptr;
  const FieldRange* range_ = nullptr;
};

}  // namespace

void AddValidateFailMessage(const TableDefinition* table, std::string* report, const char* field,
                            const char* message, int32_t* failed) {
  if (table == nullptr || report == nullptr || field == nullptr || message == nullptr ||
      failed == nullptr) {
    return;
  }
  // The header line is written once, at the first failure, and replaces whatever the report held.
  if (*failed == 0) {
    *failed = 1;
    *report = "VALID:0:Tags invalid\r\n";
  }
  // Every failure is logged, even one whose line no longer fits the report.
  LogMessage(0, "AddValidateFailMessage:%s:%s:%s", std::string(qvcs::TextOf(table->name)).c_str(),
             field, message);
  // Lines that would push the report past kTagReportMax are dropped whole. The 3 counts ':' and
  // "\r\n".
  if (report->size() + std::strlen(field) + std::strlen(message) + 3 > kTagReportMax) return;
  *report += field;
  *report += ':';
  *report += message;
  *report += "\r\n";
}

int32_t ValidateFieldValue(const TableDefinition* table, const FieldRange* ranges, int32_t index,
                           const char* value, int32_t mode, std::string* report, int32_t* failed) {
  // Bad arguments also give 0 but leave the report and *failed untouched. A failed check instead
  // adds a line and sets *failed.
  if (ranges == nullptr || value == nullptr || report == nullptr || failed == nullptr ||
      qvcs::FieldAt(table, index) == nullptr) {
    return 0;
  }
  ValueCheck::Options options;
  options.mode = mode;
  // A fresh ValueCheck with default options: field names rather than labels, no date round-trip,
  // and too-long text still range-checked.
  return ValueCheck(table, ranges, report, failed, options).Check(index, value) ? 1 : 0;
}

int32_t ValidateTags(const TableDefinition* table, const FieldRange* ranges, const char* text,
                     std::string* report) {
  return ValidateTagsWithOptions(table, ranges, text, report, 0, 0);
}

int32_t ValidateTagsWithOptions(const TableDefinition* table, const FieldRange* ranges,
                                const char* text, std::string* report, int32_t useLabels,
                                int32_t checkDates) {
  // -1 marks bad arguments, distinct from 0 for an invalid document; the report is left untouched.
  if (table == nullptr || ranges == nullptr || text == nullptr || report == nullptr) return -1;
  int32_t failed = 0;
  ValueCheck::Options options;
  options.useLabels = useLabels != 0;
  options.checkDates = checkDates != 0;
  // Tag runs stop a text check at "too long", so one value yields one line.
  options.stopWhenTooLong = true;
  ValueCheck check(table, ranges, report, &failed, options);
  // Whether each field has had a line with a non-blank value; the last
  // line of a field decides.
  std::vector<bool> present(table->fields.size(), false);

  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    // Lines without ':' are skipped silently. The name runs up to the first ':' untrimmed, and the
    // value keeps everything after it.
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    const int32_t index = qvcs::FindFieldNamed(table, name);
    if (index < 0) {
      AddValidateFailMessage(table, report, std::string(name).c_str(), "Field does not exist",
                             &failed);
      continue;
    }
    const bool blank = IsBlank(value);
    // A later blank line for the same field clears its presence, so "Total:5" followed by "Total:"
    // counts as absent.
    present[static_cast<std::size_t>(index)] = !blank;
    const bool required = (table->fields[static_cast<std::size_t>(index)].flags & kFieldRequired);
    // A blank required value skips the type check. The missing-field pass after the loop reports
    // it once, however many blank lines it had.
    if (!(required && blank)) check.Check(index, value);
  }

  for (int32_t i = 0; qvcs::FieldAt(table, i) != nullptr; ++i) {
    const FieldDefinition& field = table->fields[static_cast<std::size_t>(i)];
    if ((field.flags & kFieldRequired) && !present[static_cast<std::size_t>(i)]) {
      AddValidateFailMessage(table, report, std::string(qvcs::TextOf(field.name)).c_str(),
                             "Required but not present", &failed);
    }
  }
  if (failed != 0) return 0;
  *report = "VALID:1:No problems";
  return 1;
}

TagCheck CheckTagText(const TableDefinition& table, const char* text, bool useLabels,
                      bool checkDates) {
  static const FieldRange kNoRange{};
  std::vector<FieldRange> padded;
  const FieldRange* ranges = table.ranges.data();
  // A table read without ranges, or with fewer ranges than fields, is padded with zero ranges.
  // These matter only for fields that carry the range flag.
  if (table.ranges.size() < table.fields.size()) {
    padded = table.ranges;
    padded.resize(table.fields.size());
    ranges = padded.data();
  }
  // A table without fields reads no range, but the validator wants one.
  if (ranges == nullptr) ranges = &kNoRange;
  TagCheck check;
  check.result =
      ValidateTagsWithOptions(&table, ranges, text, &check.report, useLabels, checkDates);
  return check;
}
