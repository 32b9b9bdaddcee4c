// The archive server's answer to a lookup (3052): the validation of a tag
// text.
//
// The request carries a key, the text's length and the text with its
// terminator, scrambled under that key. The answer is the logged-on
// header, (2, report length) and the report, scrambled under the same key.
//
// With a table in the server's [validation], the report is the field
// validator's for that table (fields/tag_validation.h). Without one, it
// checks that every non-empty line (a trailing carriage return dropped)
// has the form "Name:value", a name before the first colon:
//
//   VALID:1:No problems\r\n                      every line is of that form
//   VALID:0:Tags invalid\r\n<n>:<message>\r\n...  one line per bad line n
//                                                (counted from 1)
#pragma once

#include <string>
#include <string_view>

#include "archive_service.h"
#include "server/server_call.h"

namespace qvcs::archive_server {

// The report for `text` without a table.
std::string ValidationReport(std::string_view text);

// The verdict on a tag text and its report: against the accounts' table
// when there is one, else as ValidationReport.
struct TagVerdict {
  bool valid = false;
  std::string report;
};
TagVerdict CheckTags(const ServerAccounts& accounts, std::string_view text);

RequestOutcome LookupAnswer(const ServiceContext& context, QvCSCall* call);

}  // namespace qvcs::archive_server
