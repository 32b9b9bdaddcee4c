// The library's status numbers and their texts.
//
// The login client and the transport report their outcome as one of these
// small numbers (0 is success); the login service sends the same numbers in
// its replies. The archive server's reply statuses and the archive
// operations' negative results are a different number space.
#pragma once

#include <cstddef>
#include <cstdint>

using StatusCode = int32_t;

enum : StatusCode {
  kStatusOk = 0,
  kStatusInsufficientMemory = 1,
  kStatusInvalidParameter = 2,
  kStatusInvalidVersion = 3,
  kStatusCommsError = 4,
  kStatusNoUpdateNeeded = 5,
  kStatusAuthenticationFailure = 6,
  kStatusAlreadyExists = 7,
  kStatusUidMismatch = 8,
  kStatusCannotResolveHost = 9,
  kStatusCannotOpenSocket = 10,
  kStatusCannotConnect = 11,
  kStatusNotConnected = 12,
  kStatusBufferTooSmall = 13,
  kStatusCannotOpenFile = 14,
  kStatusFileWriteError = 15,
  kStatusGroupNotFound = 16,
  kStatusEnvironmentNotFound = 17,
  kStatusApplicationNotFound = 18,
  kStatusParameterNotFound = 19,
  kStatusInvalidXml = 20,
  kStatusFileNotFound = 21,
  kStatusCannotConvertParameter = 22,
  kStatusNotAParameter = 23,
  kStatusPermissionNotFound = 24,
  kStatusNotAPermission = 25,
  kStatusSystemUser = 26,
  kStatusResendCredentials = 27,
  kStatusAuthModeNotSupported = 28,
  kStatusNotLoggedOn = 29,
  kStatusUnknownAuthType = 30,
  kStatusTokenTooBig = 31,
  kStatusAuthenticationFailed = 32,
  kStatusCannotGetUserName = 33,
  kStatusClientIdNotSet = 35,
  kStatusCannotDeleteAllEnvironments = 45,
  kStatusFileReadError = 46,
};

// Writes the text of `status` ("Unknown error" for a number without one,
// negative numbers included) into `buffer` of `size` bytes. Gives
// kStatusOk; kStatusInvalidParameter, with the buffer untouched, when there
// is no buffer or fewer than 3 bytes; kStatusBufferTooSmall, with the
// buffer holding the empty text, when the text and its NUL do not fit.
StatusCode QvCSStatusText(StatusCode status, char* buffer, std::size_t size);
