#include "lookup_service.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/scramble.h"
#include "protocol/wire.h"
#include "service_fixture.h"

namespace qvcs::archive_server {

namespace {

std::string Scrambled(std::string bytes, uint32_t key) {
  QvCSScramble(bytes.data(), bytes.size(), key);
  return bytes;
}

TEST(ValidationReportTest, EveryNonEmptyLineNeedsANameAndAColon) {
  const struct {
    std::string text;
    std::string report;
  } cases[] = {
      {"Name:Invoice\r\nDate:2024\n\n", "VALID:1:No problems\r\n"},
      {"A:\nB::c", "VALID:1:No problems\r\n"},
      {"", "VALID:1:No problems\r\n"},
      {"Name:x\nno colon here\n:no name\r\n\nOK:1",
       "VALID:0:Tags invalid\r\n2:no colon after a name\r\n3:no name before the colon\r\n"},
      {"\r", "VALID:1:No problems\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidationReport(c.text), c.report) << c.text;
}

class LookupServiceTest : public ArchiveServiceTest {};

TEST_F(LookupServiceTest, TheReportTravelsScrambledUnderTheRequestsKey) {
  Start();
  const uint32_t key = LogOn();
  Caller caller(port_);
  const std::string text = "Name:x\nbad\n";
  caller.Send(Request(key, kLookupMessage, 0,
                      Int(kLookupKey) + Int(12) + Scrambled(Text(text), kLookupKey)));
  const std::string report = "VALID:0:Tags invalid\r\n2:no colon after a name\r\n";
  EXPECT_EQ(caller.Read(16 + report.size()), Int(2) + Int(0) + Int(2) +
                                                 Int(static_cast<int64_t>(report.size())) +
                                                 Scrambled(report, kLookupKey));
}

}  // namespace

}  // namespace qvcs::archive_server
