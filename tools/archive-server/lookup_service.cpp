/*
 * Answers a tag-text lookup. LookupAnswer reads a key and a length, receives the text into an
 * in-memory PayloadSpool part unscrambled with that key, judges it with CheckTags, and sends the
 * report back scrambled with the same key. CheckTags uses the field validator when the accounts
 * carry a tag table; otherwise it uses ValidationReport, which only checks that each non-empty
 * line has a name before its first colon.
 */
#include "lookup_service.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fields/tag_validation.h"
#include "protocol/scramble.h"
#include "request_reading.h"
#include "server/server_replies.h"

namespace qvcs::archive_server {

namespace {

// The fault of one non-empty line, or none.
const char* LineFault(std::string_view line) {
  // Only the first colon counts: "a:b:c" passes, ":x" does not.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return "no colon after a name";
  if (colon == 0) return "no name before the colon";
  return nullptr;
}

}  // namespace

std::string ValidationReport(std::string_view text) {
  std::string faults;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A text ending in '\n' yields no extra empty line, since the loop ends once the text is used
    // up.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines are counted for numbering but never faulted. For "a:1\n\n:b", the faults are
    // "3:no name before the colon\r\n".
    const char* fault = line.empty() ? nullptr : LineFault(line);
    if (fault != nullptr) faults += std::to_string(number) + ":" + fault + "\r\n";
  }
  return faults.empty() ? "VALID:1:No problems\r\n" : "VALID:0:Tags invalid\r\n" + faults;
}

TagVerdict CheckTags(const ServerAccounts& accounts, std::string_view text) {
  if (!accounts.tagTable) {
    std::string report = ValidationReport(text);
    // Without a table, validity is read back from the report's prefix.
    return {report.compare(0, 7, "VALID:1") == 0, std::move(report)};
  }
  // The copy gives the validator a NUL-terminated string.
  const std::string terminated(text);
  TagCheck check = CheckTagText(*accounts.tagTable, terminated.c_str());
  return {check.result == 1, std::move(check.report)};
}

RequestOutcome LookupAnswer(const ServiceContext& context, QvCSCall* call) {
  int32_t key = 0;
  int32_t length = 0;
  // The length must be from 1 to the smaller of maxUpload and kMaxTextBytes. The spool is thus
  // bounded before any byte arrives.
  if (QvCSReadInt(call, &key) != 0 || QvCSReadInt(call, &length) != 0 || length < 1 ||
      length > std::min(context.config->maxUpload, kMaxTextBytes)) {
    return Refuse(call, "bad lookup");
  }
  PayloadSpool spool = NewSpool(context);
  const int32_t part =
      spool.Receive(call, length, static_cast<uint32_t>(key), PayloadSpool::Keep::kInMemory);
  if (part < 0) return Refuse(call, "bad lookup");
  const ByteRun text = spool.Part(part);
  const auto* chars = reinterpret_cast<const char*>(text.data);
  const TagVerdict verdict =
      CheckTags(context.config->accounts,
                std::string_view(chars, strnlen(chars, static_cast<std::size_t>(text.size))));
  std::vector<uint8_t> bytes(verdict.report.begin(), verdict.report.end());
  QvCSScramble(bytes.data(), bytes.size(), static_cast<uint32_t>(key));
  // The logged-on header is sent twice: first with 0, then with the report's byte count before the
  // report itself.
  AppendReplyHeader(call, kStatusLoggedOn, 0);
  AppendReplyHeader(call, kStatusLoggedOn, static_cast<int32_t>(bytes.size()));
  QvCSSendData(call, std::move(bytes));
  return {std::string("tags ") + (verdict.valid ? "valid" : "invalid"), false};
}

}  // namespace qvcs::archive_server
