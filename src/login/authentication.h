// Authentication against the login service: credentials, tokens and their
// two text forms.
//
// An authentication is message 6003: the integers 6003, n, the
// authentication type and the client id, then n bytes of credentials:
//
//   types 1, 2, 6  user name, zero, password, zero   scrambled under 52817
//   type 3         user name, zero                   scrambled under 52817
//   type 5         1, 4 and the 4 token bytes (three 32-bit words, 12 bytes)
//
// The service answers a failure with its status and one detail value
// (QvCSGetStatusDetail); success with the status 0 and, except for type 5,
// a token: its type, its length and its bytes ("I L D-1").
//
// Every authentication call refuses with 35 while no client id is set,
// before it looks at its arguments or changes anything, and sends nothing.
// Otherwise a call that passes its argument checks stores its credentials
// and type (they stay after a failed exchange). The stored token is replaced
// only as a whole: by a token reply read to its end, or by the token calls;
// a token reply that is missing, short, negative or longer than 1024 bytes
// leaves no token (type and length 0), so no part of an old token can ever
// be sent as a new one.
//
// Token text forms, for the token bytes 12 34 56 78:
//   per-byte form "12345678" (QvCSGetTokenText, parseTokenText)
//   number form   "78563412" (the first four bytes as a little-endian
//                 number, "%08X"; QvCSLoginForToken, QvCSGetLoginToken)
// A token of fewer than four bytes gives the number form of its bytes with
// the missing ones taken as zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/status_text.h"

// Room for the number form and its terminator.
inline constexpr std::size_t kTokenNumberTextCapacity = 9;

// Stores the client id: 0, or 2 for an id of 0.
StatusCode QvCSSetClientId(uint32_t id);

// Authenticate with a user name (1 to 255 characters) and a password (at
// most 255; none is the empty password), as type 1 or type 2; the token of
// the reply replaces the stored one. The status: 0, 2 for bad arguments, 35
// without a client id, 12 without a login service, a transport failure (1,
// 4), the service's status (the detail then in QvCSGetStatusDetail), or the
// token reply's failure (4 short or missing, 13 longer than 1024 bytes).
StatusCode QvCSLogin(const char* user, const char* password);
StatusCode QvCSLoginType2(const char* user, const char* password);

// Authenticates as the account the process runs as (type 3, no password):
// 33 when its name cannot be read; otherwise as QvCSLogin.
StatusCode QvCSLoginWindowsUser();

// Type 6: as QvCSLogin, but the token is written in its number form into
// `buffer` (at least 9 bytes: 13 when `capacity` is smaller, 2 for a
// buffer of none, both before anything is stored or sent) and the stored
// token stays as it was.
StatusCode QvCSLoginForToken(const char* user, const char* password, char* buffer,
                             std::size_t capacity);

// Type 2 with the token in its number form into `buffer` (as
// QvCSLoginForToken), then a type-1 login with the neutral credential
// (kNeutralCredential as user name and password) whose result is dropped:
// afterwards the neutral login's credentials, type 1 and token are stored.
// The status of the first authentication.
StatusCode QvCSGetLoginToken(const char* user, const char* password, char* buffer,
                             std::size_t capacity);

// Authenticate with a token (type 5): the per-byte text of exactly 8
// hexadecimal digits, or type 1, length 4 and the token as a 32-bit value
// (its bytes in memory order). 2 for anything else, with the stored token
// unchanged. The status of the exchange.
StatusCode QvCSLoginWithTokenText(const char* text);
StatusCode QvCSLoginWithToken(int32_t type, int32_t length, const uint32_t* token);

// Delivers the stored token's type and length to the outputs given, then
// copies its bytes: 0; 13 when `capacity` is below the length; 2 for a
// buffer of none when there are bytes to copy.
StatusCode QvCSGetToken(int32_t* type, int32_t* length, uint8_t* buffer, int32_t capacity);

// Writes the stored token's per-byte form and a terminator: 0; 2 for an
// empty token or a buffer of none; 13 when `capacity` is below twice the
// length plus 1.
StatusCode QvCSGetTokenText(char* buffer, int32_t capacity);

// Internal steps, also used by the other requests.

// Appends the authentication message for the stored type: 35 without a
// client id, 2 for an empty user name (types 1, 2, 3, 6) or an unusable
// token (type 5), else 0.
StatusCode appendAuthentication();
// Reads a token reply into the stored token (see above): 0, 4 or 13.
StatusCode readToken();
// Reads a token reply and writes its number form into `buffer` (at least 9
// bytes); the stored token is not changed. 0, 4 or 13.
StatusCode readTokenText(char* buffer);
// Makes the stored token type 1, length 4 from its per-byte text: 0, or 2
// (token unchanged) for a text of none, of another length than 8, or with
// a character that is not a hexadecimal digit.
StatusCode parseTokenText(const char* text);
