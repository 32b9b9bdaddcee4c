#include "transport/connection_id.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ConnectionId, StartsAsNewConectionAndTakesUpTo119Characters) {
  EXPECT_STREQ(ConnectionId(), "NewConection");
  const std::string longest(119, 'a');
  EXPECT_EQ(SetConnectionId(longest), 0);
  EXPECT_EQ(ConnectionId(), longest);
  EXPECT_EQ(SetConnectionId(std::string(120, 'b')), -1);
  EXPECT_EQ(ConnectionId(), longest);
  EXPECT_EQ(SetConnectionId(""), 0);
  EXPECT_STREQ(ConnectionId(), "");
  SetConnectionId(kNewConnectionId);
}

}  // namespace
