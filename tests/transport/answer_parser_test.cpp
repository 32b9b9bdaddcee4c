/*
 * Tests ConvertJSONResponseToBuffer, which reads a relay's JSON answer, takes its connectionId as
 * the current connection identifier, and appends each result item to the channel's reply buffer.
 * An "i" item becomes 4 little-endian bytes and a "d" item becomes its base64 bytes. Every test
 * goes through the fixture's Convert, which resets the channel, sets the identifier to "before"
 * and captures what was logged. The cases cover accepted forms, refused answers and what they
 * leave behind, length limits, answers cut at every byte, and randomly damaged answers.
 */
#include "transport/answer_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "logged_lines.h"
#include "support/capture.h"
#include "transport/connection_id.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Bytes = std::vector<uint8_t>;

// The reply bytes not yet consumed: from replyPosition up to replyLength.
Bytes Unread(const RelayChannel& channel) {
  return Bytes(channel.reply.get() + channel.replyPosition,
               channel.reply.get() + channel.replyLength);
}

class AnswerParserTest : public ::testing::Test {
 protected:
  // Restores the identifier that Convert overwrote, so later tests do not inherit "before" or a
  // parsed one.
  void TearDown() override { SetConnectionId(kNewConnectionId); }

  // Parses `answer` into a fresh channel, the identifier being "before";
  // gives the result and keeps what was logged.
  int32_t Convert(const std::string& answer) {
    // A known identifier beforehand shows whether the conversion replaced it.
    SetConnectionId("before");
    channel_ = RelayChannel();
    int32_t result = 0;
    logged_ =
        LoggedLines(Capture([&] { result = ConvertJSONResponseToBuffer(&channel_, answer); }).err);
    return result;
  }

  RelayChannel channel_;
  std::vector<std::string> logged_;
};

// 265 is 0x109, giving 09 01 00 00, and 1 gives 01 00 00 00.
const Bytes kHeader265And1 = {0x09, 0x01, 0, 0, 1, 0, 0, 0};

TEST_F(AnswerParserTest, ReadsEveryFormOfAValidAnswer) {
  struct Case {
    const char* answer;
    Bytes reply;
  };
  // These cases show that key case does not matter, that \t, \r and \n count as whitespace, that a
  // comma may end the array, and that text after the closing brace is ignored. For the "i" values,
  // -1 and 4294967296 both become FF FF FF FF, "\v+0012" gives 12, -4294967295 wraps to 1, and an
  // empty value gives 0.
  const Case cases[] = {
      {R"({ "connectionId" : "c7", "result" : [ {"i" : 265}, {"i" : 1} ] })", kHeader265And1},
      // The reply does not record how the relay itemised the values.
      {R"({"connectionId":"c7","result":[{"d":"CQEAAAEAAAA="}]})", kHeader265And1},
      {R"({"connectionId":"c7","result":[{"d":"CQEAAA=="},{"d":""},{"i":1}]})", kHeader265And1},
      {"\t{\r\n\"connectionId\"\t:\n\"c7\"\r,\t\"result\" :\n[\t{\"i\"\t:\t265\t}\r\n,{ \"i\" : 1 "
       "}\n]\n}",
       kHeader265And1},
      {R"({ "CONNECTIONID" : "c7", "Result" : [ {"i" : 265}, {"i" : 1} ] })", kHeader265And1},
      {R"({ "connectionId" : "c7", "result" : [] })", {}},
      {R"({ "connectionId" : "c7", "result" : [ {"i" : 1}, ] })", {1, 0, 0, 0}},
      {R"({ "connectionId" : "c7", "result" : [] } anything after the brace)", {}},
      // "i" values are read as by 32-bit strtoul.
      {R"({"connectionId":"c7","result":[{"i" : -1}, {"i" : 4294967296}, {"i" : 12 }]})",
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 12, 0, 0, 0}},
      {"{\"connectionId\":\"c7\",\"result\":[{\"i\" :\v+0012}, {\"i\" : -4294967295}, {\"i\" : }]}",
       {12, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
  };
  // An accepted answer returns 0, leaves exactly the expected bytes unread, sets the identifier to
  // c7 and logs nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(Convert(c.answer), 0);
    EXPECT_EQ(Unread(channel_), c.reply);
    EXPECT_STREQ(ConnectionId(), "c7");
    EXPECT_THAT(logged_, ElementsAre());
  }
}

// A refused answer returns -1 and keeps the items appended before the failing one. The identifier
// changes only once connectionId has been read as the first key and as a string. The last logged
// line quotes the answer.
TEST_F(AnswerParserTest, AnswersOutsideTheGrammarFailButKeepWhatWasRead) {
  struct Case {
    std::string answer;
    Bytes reply;          // values appended before the failure
    const char* id;       // the identifier afterwards
    const char* message;  // logged ahead of the conversion failure, or none
  };
  // The answer with identifier c9 whose item array begins with `rest`.
  const auto items = [](const std::string& rest) {
    // Builds a well-formed start whose identifier is read, so each case isolates one fault inside
    // the item array.
    return R"({ "connectionId" : "c9", "result" : [ )" + rest;
  };
  const char* kInteger = "Error parsing integer value from JSON";
  const Bytes one = {1, 0, 0, 0};
  const Case cases[] = {
      {"", {}, "before", nullptr},
      {"not json", {}, "before", nullptr},
      {"[]", {}, "before", nullptr},
      {R"({ "result" : [], "connectionId" : "c9" })", {}, "before", nullptr},
      {R"({ "connectionId" : 5, "result" : [] })", {}, "before", nullptr},
      {R"({ "connectionId" : "c9", "error" : "busy" })", {}, "c9", "inerror=error : E"},
      {R"({ "connectionId" : "c9", "Results" : [] })", {}, "c9", "inerror=Results : E"},
      {R"({ "connectionId" : "c9" "result" : [] })", {}, "c9", nullptr},
      {items(R"({"i" : 12x} ] })"), {}, "c9", kInteger},
      {items(R"({"i" : "12"} ] })"), {}, "c9", kInteger},
      {items(std::string("{\"i\" : 1\0} ] }", 14)), {}, "c9", kInteger},
      {items(R"({"I" : 1} ] })"), {}, "c9", nullptr},
      {items(R"({"id" : 1} ] })"), {}, "c9", nullptr},
      {items(R"({"d" : 5} ] })"), {}, "c9", nullptr},
      {items(R"({"i" : 1}, {"d" : "Zg="} ] })"), one, "c9", nullptr},
      {items(R"({"i" : 1}, {"d" : "Zm9!"} ] })"), one, "c9", nullptr},
      {items(R"({"d" : "===="} ] })"), {}, "c9", nullptr},
      {items(R"({"i" : 1} {"i" : 2} ] })"), one, "c9", nullptr},
      {items(R"(, ] })"), {}, "c9", nullptr},
      {items(R"({"i" : 1}, , ] })"), one, "c9", nullptr},
      {items(R"({"i" : 1} ] ])"), one, "c9", nullptr},
      {items(R"({"i" : 1} ])"), one, "c9", nullptr},
      // A cut identifier would tie later requests to another conversation.
      {R"({ "connectionId" : ")" + std::string(120, 'x') + R"(", "result" : [] })",
       {},
       "before",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(Convert(c.answer), -1);
    EXPECT_EQ(Unread(channel_), c.reply);
    EXPECT_STREQ(ConnectionId(), c.id);
    std::vector<std::string> expected;
    if (c.message != nullptr) expected.push_back(c.message);
    // c_str() cuts the expected quote at the first NUL, as the logged message is.
    expected.push_back(
        "Failed to convert json response to buffer: " + std::string(c.answer.c_str()) + " : E");
    EXPECT_THAT(logged_, ElementsAreArray(expected));
  }
}

// Together with the refused 120-character identifier, this places the limit at 119 characters.
TEST_F(AnswerParserTest, AnIdentifierOf119CharactersIsTaken) {
  const std::string id(119, 'y');
  EXPECT_EQ(Convert(R"({ "connectionId" : ")" + id + R"(", "result" : [] })"), 0);
  EXPECT_EQ(ConnectionId(), id);
}

// Only the first 299 characters of a 499-character answer are quoted in the message.
TEST_F(AnswerParserTest, TheFailureMessageQuotesThe299FirstCharacters) {
  const std::string answer = std::string(299, 'a') + std::string(200, 'b');
  EXPECT_EQ(Convert(answer), -1);
  EXPECT_THAT(
      logged_,
      ElementsAre("Failed to convert json response to buffer: " + std::string(299, 'a') + " : E"));
}

// Between them, a missing answer and a null channel log one line, and both return -1.
TEST_F(AnswerParserTest, NoAnswerOrNoChannel) {
  const Captured c = Capture([] {
    RelayChannel channel;
    EXPECT_EQ(ConvertJSONResponseToBuffer(&channel, std::nullopt), -1);
    EXPECT_EQ(ConvertJSONResponseToBuffer(nullptr, std::string("{}")), -1);
  });
  EXPECT_THAT(LoggedLines(c.err),
              ElementsAre("ConvertJSONResponseToBuffer:NULL response passed : E"));
}

// Every prefix of a valid answer is refused, never read past its end (the
// sanitizers watch: a prefix of more than 15 characters is a heap block of
// just its characters and NUL), and keeps the values that stood whole
// before the cut.
TEST_F(AnswerParserTest, AnAnswerCutAtAnyByteIsRefusedSafely) {
  const std::string full =
      "{ \"connectionId\" : \"c7\",\t\"result\" : [ {\"i\" : 265}, {\"d\" : \"AQIDBA==\"}, "
      "{\"i\" : -1} ,] }";
  // The full answer, with its tab and trailing comma, must pass first; its reply is the reference
  // for every cut.
  ASSERT_EQ(Convert(full), 0);
  const Bytes all = Unread(channel_);
  // Each prefix is refused, and whatever it kept must be a leading part of the full reply, so no
  // item is appended half-read.
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(Convert(full.substr(0, cut)), -1);
    const Bytes kept = Unread(channel_);
    ASSERT_LE(kept.size(), all.size());
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), all.begin()));
  }
}

// Damaged answers: random bytes changed, dropped or inserted, and random
// runs of the grammar's own tokens. Nothing may crash or read astray.
TEST_F(AnswerParserTest, SurvivesDamagedAnswers) {
  const std::string valid =
      R"({ "connectionId" : "c7", "result" : [ {"i" : 4294967295}, {"d" : "AQIDBA=="}, {"i" : 0} ] })";
  const char* tokens[] = {"{",          "}",           "[",     "]",        ",",
                          ":",          "\"",          " ",     "\t",       "\"connectionId\"",
                          "\"result\"", "\"i\"",       "\"d\"", "\"Zm9v\"", "\"Zg==\"",
                          "-",          "99999999999", "1",     "\"c1\"",   "\v",
                          "\0"};
  // A fixed seed makes all 3000 rounds the same on every run. Even rounds apply 1 to 4 random byte
  // edits to a valid answer, and odd rounds join up to 39 grammar tokens.
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    std::string answer;
    if (round % 2 == 0) {
      answer = valid;
      for (int edits = 1 + static_cast<int>(random() % 4); edits > 0; --edits) {
        const std::size_t at = random() % (answer.size() + 1);
        switch (random() % 3) {
          case 0:
            if (at < answer.size()) answer[at] = static_cast<char>(random());
            break;
          case 1:
            if (at < answer.size()) answer.erase(at, 1);
            break;
          default: answer.insert(at, 1, static_cast<char>(random())); break;
        }
      }
    } else {
      for (int n = static_cast<int>(random() % 40); n > 0; --n) {
        const char* token = tokens[random() % std::size(tokens)];
        // std::string of the "\0" token would be empty, so the NUL token is added as one explicit
        // zero byte.
        answer += *token == '\0' ? std::string(1, '\0') : std::string(token);
      }
    }
    const int32_t result = Convert(answer);
    EXPECT_TRUE(result == 0 || result == -1);
    // Whatever was parsed, the filled length must stay within the buffer's capacity.
    EXPECT_LE(channel_.replyLength, channel_.replyCapacity);
  }
}

}  // namespace
