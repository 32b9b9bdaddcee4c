/*
 * Checks that GetUserNameA gives the effective user's name from the password database. On success,
 * and when the buffer is too small, it writes the name's length plus one for the terminator back
 * through size.
 */
#include "platform/user_name.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

TEST(UserNameTest, TheEffectiveUsersNameFitsOrTellsTheRoomItNeeds) {
  const passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr);
  const std::string expected = entry->pw_name;
  char name[256];
  uint32_t size = sizeof name;
  ASSERT_TRUE(GetUserNameA(name, &size));
  EXPECT_EQ(name, expected);
  EXPECT_EQ(size, expected.size() + 1);

  size = static_cast<uint32_t>(expected.size());  // no room for the terminator
  std::memset(name, 'X', sizeof name);
  EXPECT_FALSE(GetUserNameA(name, &size));
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(size, expected.size() + 1);
  // On ERANGE the buffer is untouched: its first byte still holds the memset filler.
  EXPECT_EQ(name[0], 'X');
  EXPECT_FALSE(GetUserNameA(nullptr, &size));
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
