#include "transport/json_body.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "allocation_failure.h"
#include "logged_lines.h"
#include "support/capture.h"
#include "transport/base64.h"
#include "transport/connection_id.h"

namespace {

using ::testing::ElementsAre;

std::string Body(const RelayChannel& channel, const char* type = "VeZevedod",
                 const char* name = "srv1", int32_t port = 811, const char* descriptor = "H") {
  const std::optional<RequestBody> body =
      BuildJSONConversation(&channel, type, name, port, descriptor);
  if (!body) return "(none)";
  EXPECT_EQ(std::strlen(body->data()), body->length);
  return std::string(body->view());
}

// The "data" array of a body: what stands between "[" and "]".
std::string DataArray(const std::string& body) {
  const std::size_t open = body.find('[');
  return body.substr(open, body.find("], \"response\"") - open + 1);
}

class JsonBodyTest : public ::testing::Test {
 protected:
  void SetUp() override { SetConnectionId(kNewConnectionId); }
  void TearDown() override { SetConnectionId(kNewConnectionId); }
  RelayChannel channel_;
};

TEST_F(JsonBodyTest, TheFirstConnectBodyOfARunByteForByte) {
  ConversationAddInteger(&channel_, 0);
  ConversationAddData(&channel_, {1, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Body(channel_),
            "{ \"server\" : { \"type\" : \"VeZevedod\", \"name\" : \"srv1\", \"port\" : 811 }, "
            "\"data\" : [{\"i\" : 0}, {\"d\" : \"AQAAAAAAAAA=\"}], \"response\" : \"H\" , "
            "\"connectionId\" : \"NewConection\" }");
  // Building leaves the Conversation as it was.
  EXPECT_EQ(channel_.conversation.size(), 2u);
}

TEST_F(JsonBodyTest, ItemsAreWrittenInOrderJoinedByCommaAndBlank) {
  struct Case {
    std::vector<std::vector<int>> items;  // {n}: integer n; {-1, bytes...}: a data item
    const char* array;
  };
  const Case cases[] = {
      {{{-5}}, "[{\"i\" : -5}]"},
      {{{INT_MIN}, {INT_MAX}}, "[{\"i\" : -2147483648}, {\"i\" : 2147483647}]"},
      {{{12}, {-1, 'f', 'o', 'o'}}, "[{\"i\" : 12}, {\"d\" : \"Zm9v\"}]"},
      {{{-1}}, "[{\"d\" : \"\"}]"},
      {{{-1, 'f'}, {-1, 'f', 'o'}}, "[{\"d\" : \"Zg==\"}, {\"d\" : \"Zm8=\"}]"},
  };
  for (const Case& c : cases) {
    ConversationClear(&channel_);
    for (const auto& item : c.items) {
      if (item[0] == -1) {
        ConversationAddData(&channel_, std::vector<uint8_t>(item.begin() + 1, item.end()));
      } else {
        ConversationAddInteger(&channel_, item[0]);
      }
    }
    EXPECT_EQ(DataArray(Body(channel_)), c.array);
  }
}

TEST_F(JsonBodyTest, CarriesServerDescriptorAndIdentifierAsTheyAre) {
  ConversationAddInteger(&channel_, 6628);
  SetConnectionId("c7");
  EXPECT_EQ(
      Body(channel_, "ReRover", "login.example", -1, "H T4 L D-1 O I E"),
      "{ \"server\" : { \"type\" : \"ReRover\", \"name\" : \"login.example\", \"port\" : -1 }, "
      "\"data\" : [{\"i\" : 6628}], \"response\" : \"H T4 L D-1 O I E\" , "
      "\"connectionId\" : \"c7\" }");
  EXPECT_EQ(Body(channel_, "ReRover", "h", 1, nullptr),
            "{ \"server\" : { \"type\" : \"ReRover\", \"name\" : \"h\", \"port\" : 1 }, "
            "\"data\" : [{\"i\" : 6628}], \"response\" : \"\" , \"connectionId\" : \"c7\" }");
}

TEST_F(JsonBodyTest, NoBodyWithoutChannelTypeNameOrItems) {
  ConversationAddInteger(&channel_, 0);
  Captured c = Capture([&] {
    EXPECT_FALSE(BuildJSONConversation(nullptr, "VeZevedod", "srv1", 811, "H"));
    EXPECT_FALSE(BuildJSONConversation(&channel_, nullptr, "srv1", 811, "H"));
    EXPECT_FALSE(BuildJSONConversation(&channel_, "VeZevedod", nullptr, 811, "H"));
  });
  EXPECT_EQ(c.err, "");

  const RelayChannel empty;
  c = Capture([&] { EXPECT_FALSE(BuildJSONConversation(&empty, "VeZevedod", "srv1", 811, "H")); });
  EXPECT_EQ(c.err, "Error calculating conversation size\n");
}

TEST_F(JsonBodyTest, ABufferThatCannotBeAllocatedIsReportedWithTheEstimate) {
  ConversationAddInteger(&channel_, 0);
  ConversationAddData(&channel_, std::vector<uint8_t>(8));
  const Captured c = Capture([&] {
    FailNextAllocation(1041);
    EXPECT_FALSE(BuildJSONConversation(&channel_, "VeZevedod", "srv1", 811, "H"));
  });
  EXPECT_TRUE(AllocationFailed());
  EXPECT_THAT(LoggedLines(c.err),
              ElementsAre("Unable to allocate 1041 bytes for JSON conversation : E"));
}

// The estimate falls 5 bytes short for each run of 3k + 1 bytes and 1 byte
// for each ten-digit negative integer; enough of them outgrow the allowance
// of 1000. The body must still be whole, and written inside its buffer.
TEST_F(JsonBodyTest, AConversationLongerThanItsEstimateIsBuiltWhole) {
  std::string expectedArray = "[";
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> run(30001, static_cast<uint8_t>(i));
    std::string text(Base64EncodedLength(run.size()) + 1, '\0');
    Base64Encode(text.data(), text.size(), run.data(), run.size());
    text.pop_back();
    expectedArray += "{\"d\" : \"" + text + "\"}, {\"i\" : -2147483648}, ";
    ConversationAddData(&channel_, std::move(run));
    ConversationAddInteger(&channel_, INT_MIN);
  }
  for (int i = 0; i < 1000; ++i) {
    ConversationAddInteger(&channel_, INT_MIN);
    expectedArray += "{\"i\" : -2147483648}, ";
  }
  expectedArray.resize(expectedArray.size() - 2);
  expectedArray += "]";
  const std::string name(500, 'n');

  const std::string body = Body(channel_, "VeZevedod", name.c_str(), INT_MIN, "H H");
  EXPECT_GT(body.size() + 1, static_cast<std::size_t>(ConversationSize(&channel_, "H H")));
  EXPECT_EQ(body, "{ \"server\" : { \"type\" : \"VeZevedod\", \"name\" : \"" + name +
                      "\", \"port\" : -2147483648 }, \"data\" : " + expectedArray +
                      ", \"response\" : \"H H\" , \"connectionId\" : \"NewConection\" }");
}

}  // namespace

namespace {

// A block of `count` bytes with each byte's value from its position.
std::vector<uint8_t> PatternBlock(std::size_t count, bool withRoom) {
  std::vector<uint8_t> block = withRoom ? NewDataBlock(count) : std::vector<uint8_t>(count);
  for (std::size_t i = 0; i < count; ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
  return block;
}

TEST_F(JsonBodyTest, ABodyTakenOverADataBlockIsTheSameBodyInTheBlocksStorage) {
  SetConnectionId("c7");
  for (std::size_t count : {2u, 3u, 4u, 100u, 65537u}) {
    // Two blocks with room (the larger one is built over) and one more item
    // behind them.
    RelayChannel channel;
    ConversationAddInteger(&channel, -7);
    ConversationAddData(&channel, PatternBlock(1, true));
    ConversationAddData(&channel, PatternBlock(count, true));
    ConversationAddInteger(&channel, 12);
    const std::string expected = Body(channel, "VeZevedod", "srv1", 811, "H H");
    const uint8_t* storage = std::next(channel.conversation.begin(), 2)->data->data();

    const std::optional<RequestBody> body =
        TakeJSONConversation(&channel, "VeZevedod", "srv1", 811, "H H");
    ASSERT_TRUE(body) << count;
    EXPECT_EQ(body->view(), expected) << count;
    EXPECT_EQ(body->data()[body->length], '\0');
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(body->data()), storage) << count;
  }
}

TEST_F(JsonBodyTest, WithoutADataBlockTheTakenBodyHasABufferOfItsOwn) {
  ConversationAddInteger(&channel_, 0);
  ConversationAddData(&channel_, PatternBlock(300, false));
  const std::string expected = Body(channel_);
  const std::optional<RequestBody> body =
      TakeJSONConversation(&channel_, "VeZevedod", "srv1", 811, "H");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->view(), expected);
  EXPECT_TRUE(body->text);
  // A body too long for the block's room falls back the same way.
  RelayChannel crowded;
  ConversationAddData(&crowded, PatternBlock(10, true));
  ConversationAddData(&crowded, std::vector<uint8_t>(kDataBlockBodyRoom));
  const std::optional<RequestBody> aside =
      TakeJSONConversation(&crowded, "VeZevedod", "srv1", 811, "H");
  ASSERT_TRUE(aside);
  EXPECT_TRUE(aside->text);
  EXPECT_EQ(aside->view(), Body(crowded));
}

}  // namespace
