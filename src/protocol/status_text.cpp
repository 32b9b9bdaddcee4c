/*
 * Turns a status number into its text by a linear search of a fixed table, and copies that text
 * into a caller's buffer. TextOf does the lookup; QvCSStatusText checks the buffer, clears it, and
 * copies the text only when the whole text and its terminator fit.
 */
#include "protocol/status_text.h"

#include <cstring>

namespace {

struct StatusText {
  uint32_t status;
  const char* text;
};

// The first row with a matching number wins; the numbers 34 and 36 to 44 have no row, so they read
// "Unknown error" like any number above 46.
constexpr StatusText kStatusTexts[] = {
    {kStatusOk, "OK"},
    {kStatusInsufficientMemory, "Insufficient memory"},
    {kStatusInvalidParameter, "Invalid parameter"},
    {kStatusInvalidVersion, "Invalid version"},
    {kStatusCommsError, "Error in client-server comms"},
    {kStatusNoUpdateNeeded, "Timestamp indicates item does not need updating"},
    {kStatusAuthenticationFailure, "User not found or authentication failure"},
    {kStatusAlreadyExists, "Already exists"},
    {kStatusUidMismatch, "UID value mismatch between client and server"},
    {kStatusCannotResolveHost, "Cannot resolve host"},
    {kStatusCannotOpenSocket, "Cannot open socket"},
    {kStatusCannotConnect, "Cannot connect to server"},
    {kStatusNotConnected, "Not connected to server"},
    {kStatusBufferTooSmall, "Buffer is too small"},
    {kStatusCannotOpenFile, "Cannot open file"},
    {kStatusFileWriteError, "Error during writing to file"},
    {kStatusGroupNotFound, "Group not found"},
    {kStatusEnvironmentNotFound, "Environment not found"},
    {kStatusApplicationNotFound, "Application not found"},
    {kStatusParameterNotFound, "Parameter not found"},
    {kStatusInvalidXml, "Invalid XML"},
    {kStatusFileNotFound, "File not found"},
    {kStatusCannotConvertParameter, "Cannot convert parameter"},
    {kStatusNotAParameter, "Node is not a parameter"},
    {kStatusPermissionNotFound, "Permission not found"},
    {kStatusNotAPermission, "Node is not a permission"},
    {kStatusSystemUser, "System user"},
    {kStatusResendCredentials, "Resend login credentials"},
    {kStatusAuthModeNotSupported, "Attempted authentication mode is not supported"},
    {kStatusNotLoggedOn, "Not logged on"},
    {kStatusUnknownAuthType, "Unknown authentication type"},
    {kStatusTokenTooBig, "Token too big"},
    {kStatusAuthenticationFailed, "Authentication failed"},
    {kStatusCannotGetUserName, "Cannot get user name"},
    {kStatusClientIdNotSet, "Client ID has not been set"},
    {kStatusCannotDeleteAllEnvironments, "Cannot delete all environments"},
    {kStatusFileReadError, "Error during read of file"},
};

// The comparison is unsigned, so every negative number is unknown.
const char* TextOf(StatusCode status) {
  const auto number = static_cast<uint32_t>(status);
  for (const StatusText& row : kStatusTexts) {
    if (row.status == number) return row.text;
  }
  return "Unknown error";
}

}  // namespace

StatusCode QvCSStatusText(StatusCode status, char* buffer, std::size_t size) {
  // Buffers of 1 or 2 bytes are refused as an invalid parameter rather than as too small, although
  // "OK" with its NUL would fit in 3; the check comes before any write, so the buffer stays
  // untouched.
  if (buffer == nullptr || size < 3) return kStatusInvalidParameter;
  // Cleared before the fit test, so a kStatusBufferTooSmall result leaves an empty string rather
  // than earlier content.
  buffer[0] = '\0';
  const char* text = TextOf(status);
  const std::size_t length = std::strlen(text);
  // Example: "Invalid parameter" is 17 characters and needs size 18; with size 17, length >= size
  // and the buffer keeps only the empty text.
  if (length >= size) return kStatusBufferTooSmall;
  // length + 1 bytes are copied, so the terminator comes along.
  std::memcpy(buffer, text, length + 1);
  return kStatusOk;
}
