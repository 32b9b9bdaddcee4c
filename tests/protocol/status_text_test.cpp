/*
 * Pins the text QvCSStatusText gives for each status number, and how it treats the caller's
 * buffer. Several numbers give "Unknown error", among them the gaps 36 to 44 and 47, negatives,
 * and INT32_MIN. The text is copied only when it fits with its terminator. Otherwise the buffer
 * starts with a NUL and kStatusBufferTooSmall is returned. A null buffer, or one under three
 * bytes, is refused with kStatusInvalidParameter and left unwritten.
 */
#include "protocol/status_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(QvCSStatusText, GivesTheTextOfEveryNumber) {
  const struct {
    StatusCode status;
    const char* text;
  } cases[] = {
      {0, "OK"},
      {1, "Insufficient memory"},
      {2, "Invalid parameter"},
      {3, "Invalid version"},
      {4, "Error in client-server comms"},
      {5, "Timestamp indicates item does not need updating"},
      {6, "User not found or authentication failure"},
      {7, "Already exists"},
      {8, "UID value mismatch between client and server"},
      {9, "Cannot resolve host"},
      {10, "Cannot open socket"},
      {11, "Cannot connect to server"},
      {12, "Not connected to server"},
      {13, "Buffer is too small"},
      {14, "Cannot open file"},
      {15, "Error during writing to file"},
      {16, "Group not found"},
      {17, "Environment not found"},
      {18, "Application not found"},
      {19, "Parameter not found"},
      {20, "Invalid XML"},
      {21, "File not found"},
      {22, "Cannot convert parameter"},
      {23, "Node is not a parameter"},
      {24, "Permission not found"},
      {25, "Node is not a permission"},
      {26, "System user"},
      {27, "Resend login credentials"},
      {28, "Attempted authentication mode is not supported"},
      {29, "Not logged on"},
      {30, "Unknown authentication type"},
      {31, "Token too big"},
      {32, "Authentication failed"},
      {33, "Cannot get user name"},
      {34, "Unknown error"},
      {35, "Client ID has not been set"},
      {36, "Unknown error"},
      {44, "Unknown error"},
      {45, "Cannot delete all environments"},
      {46, "Error during read of file"},
      {47, "Unknown error"},
      {-1, "Unknown error"},
      {INT32_MIN, "Unknown error"},
  };
  for (const auto& c : cases) {
    char buffer[64];
    // 64 bytes fit every listed text, so each call returns kStatusOk.
    EXPECT_EQ(QvCSStatusText(c.status, buffer, sizeof buffer), kStatusOk) << c.status;
    EXPECT_STREQ(buffer, c.text) << c.status;
  }
}

TEST(QvCSStatusText, RefusesABufferTooSmall) {
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  // Three bytes hold "OK" and its NUL; that is the smallest size accepted.
  EXPECT_EQ(QvCSStatusText(0, buffer, 3), kStatusOk);
  EXPECT_STREQ(buffer, "OK");

  // A text exactly as long as the buffer leaves no room for its NUL.
  std::memset(buffer, 'x', sizeof buffer);
  // "Insufficient memory" is far longer than 3 bytes, so the call fails and leaves the buffer
  // starting with a NUL.
  EXPECT_EQ(QvCSStatusText(1, buffer, 3), kStatusBufferTooSmall);
  EXPECT_EQ(buffer[0], '\0');
  // 11 bytes hold the letters of "Invalid XML" but not the NUL; 12 bytes succeed.
  EXPECT_EQ(QvCSStatusText(20, buffer, std::strlen("Invalid XML")), kStatusBufferTooSmall);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(QvCSStatusText(20, buffer, std::strlen("Invalid XML") + 1), kStatusOk);
}

TEST(QvCSStatusText, RefusesNoBufferOrFewerThanThreeBytesWithoutTouchingIt) {
  char buffer[4] = {'x', 'x', 'x', '\0'};
  // Sizes 2 and 0 are under the three-byte minimum, so the buffer keeps its "xxx".
  EXPECT_EQ(QvCSStatusText(0, buffer, 2), kStatusInvalidParameter);
  EXPECT_EQ(QvCSStatusText(0, buffer, 0), kStatusInvalidParameter);
  EXPECT_STREQ(buffer, "xxx");
  EXPECT_EQ(QvCSStatusText(0, nullptr, 64), kStatusInvalidParameter);
}

}  // namespace
