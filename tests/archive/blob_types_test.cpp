/*
 * Checks BLOB type lookup in two layers. BLOBTypeFromName resolves names, extensions and numeric
 * text from a local table. QvCSGetBLOBTypeFromName asks the server only for names that table does
 * not resolve. The request tests queue relay answers, then read back the request items and the
 * captured output lines.
 */
#include "archive/blob_types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/relay_fixture.h"
#include "transport/logged_lines.h"

namespace {

TEST(BLOBTypeFromName, NamesExtensionsAndNumbers) {
  const struct {
    const char* name;
    uint32_t type;
  } cases[] = {
      // Names and extensions, in any letter case.
      {"PCL", 1},
      {"tif", 2},
      {"Text", 3},
      {"TXT", 3},
      {"fax", 4},
      {"pdf", 8},
      {"Pdf", 8},
      {"HTML", 9},
      {"XML", 10},
      {"JPG", 11},
      {"CPCL", 12},
      {"DL", 255},
      {"FL", 256},
      {"JL", 257},
      {"CONTAINER", 0x80000000u},
      {"container", 0x80000000u},
      {".pcl", 1},
      {".TIF", 2},
      {".text", 3},
      {".txt", 3},
      {".FAX", 4},
      {".PDF", 8},
      {".htm", 9},
      {".html", 9},
      {".xml", 10},
      {".jpg", 11},
      {".jpeg", 11},
      {".cpcl", 12},
      {".dl", 255},
      {".fl", 256},
      {".jl", 257},
      // HTM and JPEG exist only as extensions; CONTAINER only as a name.
      {"HTM", 0},
      {"JPEG", 0},
      {".CONTAINER", 0},
      {"PDF ", 0},
      {" PDF", 0},
      {"", 0},
      // A name that is wholly a number is that number, as strtoul reads it.
      {"255", 255},
      {"7", 7},
      {"0", 0},
      {" 12", 12},
      {"+9", 9},
      {"-1", 4294967295u},
      {"4294967296", 4294967295u},
      {"12abc", 0},
      {"12 ", 0},
      {"  ", 0},
      {"-", 0},
  };
  // Numeric text follows strtoul, so leading blanks and a sign are accepted, and both -1 and
  // 4294967296 end as 4294967295. Any trailing character, even a blank, gives 0, the same as an
  // unknown name.
  for (const auto& c : cases) EXPECT_EQ(BLOBTypeFromName(c.name), c.type) << '"' << c.name << '"';
  EXPECT_EQ(BLOBTypeFromName(nullptr), 0u);
}

// QvCSGetBLOBTypeFromName: the local table first, then the server.

class BLOBTypeRequestTest : public RelayTest {};

TEST_F(BLOBTypeRequestTest, TheServerIsAskedOnlyForUnknownNamesFromLevel265On) {
  std::unique_ptr<QvCSConnection> connection = Connected(264);
  EXPECT_EQ(QvCSGetBLOBTypeFromName(connection.get(), "pdf"), 8u);
  EXPECT_EQ(QvCSGetBLOBTypeFromName(connection.get(), "INVOICE"), 0u);
  EXPECT_EQ(QvCSGetBLOBTypeFromName(connection.get(), ""), 0u);
  EXPECT_EQ(QvCSGetBLOBTypeFromName(connection.get(), nullptr), 0u);
  // Below level 265 nothing is sent, and an unknown name simply gives 0.
  EXPECT_TRUE(Requests().empty());

  connection = Connected(265);
  connection->sessionKey = 77;
  // A table hit sends no request, even at a level where the server could be asked.
  EXPECT_EQ(QvCSGetBLOBTypeFromName(connection.get(), ".jpeg"), 11u);
  relay_.Answer(200, AnswerOf({2, 0, 2, 7}));
  EXPECT_EQ(QvCSGetBLOBTypeFromName(connection.get(), "INVOICE"), 7u);
  const std::vector<LoopbackRelay::Request> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].body, testing::HasSubstr("\"response\" : \"H T4 L D-1 O I E\" "));
  const std::vector<BodyItem> items = BodyItems(requests[0].body);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].value, 77);
  // The request carries the session key, header 4020 with length 8, and the name with its NUL,
  // which is 8 bytes for INVOICE.
  EXPECT_EQ(items[1].bytes, HeaderBytes(4020, 8));
  EXPECT_EQ(items[2].bytes, std::string("INVOICE", 8));
}

TEST_F(BLOBTypeRequestTest, TheServersErrorTextIsPrintedUpTo250Bytes) {
  std::unique_ptr<QvCSConnection> connection = Connected(274);
  const std::string text250(250, 'e');
  relay_.Answer(200, AnswerOf({2, 0, 4, 250}, text250));
  Captured c = Capture([&] { EXPECT_EQ(QvCSGetBLOBTypeFromName(connection.get(), "X"), 0u); });
  EXPECT_EQ(c.err, text250 + "\n");

  // 250 bytes of server text are printed whole; 251 bytes are refused with the limit line instead.
  relay_.Answer(200, AnswerOf({2, 0, 4, 251}, text250 + "e"));
  c = Capture([&] { EXPECT_EQ(QvCSGetBLOBTypeFromName(connection.get(), "X"), 0u); });
  EXPECT_THAT(LoggedLines(c.err),
              testing::ElementsAre("Error message from server exceeds limit of 250 chars : E"));

  // A text that does not come whole, a negative length, a missing pair.
  for (const std::string& answer : {AnswerOf({2, 0, 4, 10}, "short"), AnswerOf({2, 0, 4, -1})}) {
    relay_.Answer(200, answer);
    c = Capture([&] { EXPECT_EQ(QvCSGetBLOBTypeFromName(connection.get(), "X"), 0u); });
    EXPECT_THAT(LoggedLines(c.err),
                testing::ElementsAre("Error getting error message from server : E"));
  }
  relay_.Answer(200, AnswerOf({2, 0, 4}));
  c = Capture([&] { EXPECT_EQ(QvCSGetBLOBTypeFromName(connection.get(), "X"), 0u); });
  EXPECT_THAT(
      LoggedLines(c.err),
      testing::ElementsAre("Unable to get response of get BLOB type from name request : E"));
}

TEST_F(BLOBTypeRequestTest, ARequestThatCannotBeSentOrIsNotLoggedOnGivesAllBitsSet) {
  std::unique_ptr<QvCSConnection> connection = Connected(265);
  relay_.Answer(200, AnswerOf({3, 0}));
  Captured c =
      Capture([&] { EXPECT_EQ(QvCSGetBLOBTypeFromName(connection.get(), "X"), kBLOBTypeNotSent); });
  EXPECT_EQ(c.out, "test: Not logged on\n");

  ResetRelayURLs();
  ASSERT_EQ(SetRelayBaseURL("http://127.0.0.1:1"), 0);
  // The connection keeps the URL it was built with, so it must be composed again after the base
  // URL moves to port 1 for the curl failure to show.
  connection->channel.url = ComposeArchiveRelayURL();
  c = Capture([&] { EXPECT_EQ(QvCSGetBLOBTypeFromName(connection.get(), "X"), kBLOBTypeNotSent); });
  EXPECT_THAT(c.err, testing::StartsWith("curl_easy_perform() failed: "));
}

}  // namespace
