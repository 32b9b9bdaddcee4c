// The login client: the process-wide state and channel of the login
// service, and the primitives every login-service request is built from.
//
// One request runs from beginLoginRequest through the puts and
// loginExchange to the gets, in the order of its ResponseDescriptor:
//
//   StatusCode status = beginLoginRequest(kFindServerMessage);   // 12: no host
//   if (status == 0) {
//     loginPutText(environment);
//     status = loginExchange("C0 I L D-1");  // the reply status (0: read on)
//   }
//
// A request goes out as integer and data items on the login channel,
// addressed to the login host and port with the server type "ReRover"; the
// reply begins with a status value, which the exchange reads. The calls
// give the status numbers of status_text.h: 0 for success, a positive
// number for a failure; calls that give a text, a count or a flag leave
// their status in loginLastError.
//
// beginLoginRequest starts every request from nothing: the items and the
// reply values an earlier request left are dropped, so no request can post
// another's items or read another's values as its own. A put that cannot
// append its item marks the request, and the exchange then posts nothing
// and gives 1 ("Insufficient memory"): a request never goes out with an
// item missing.
//
// Single-threaded: one request runs to its end before the next begins.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/status_text.h"
#include "protocol/wire.h"
#include "transport/relay_channel.h"

// The longest host, port, user name and password the client keeps.
inline constexpr std::size_t kLoginTextMax = 255;

struct LoginToken {
  int32_t type = 0;
  int32_t length = 0;  // meaningful bytes, 0 to kMaxTokenLength
  std::array<uint8_t, kMaxTokenLength> bytes{};
};

struct LoginClientState {
  std::string loginHost;                             // empty: none known
  std::string loginPort = kDefaultLoginServicePort;  // decimal text, read at every exchange
  bool loginServerSet = false;
  RelayChannel loginChannel;
  StatusCode loginLastError = kStatusOk;
  int32_t loginServiceVersion = 0;  // 0 until a positive version was read

  // Credentials of the next authentication (authentication.h).
  std::string loginUser;
  std::string loginPassword;
  int32_t authType = kAuthPassword;
  uint32_t clientId = 0;  // 0: not set, every authentication is refused
  LoginToken loginToken;

  // A put of the request being built could not append its item.
  bool requestBroken = false;
};

// The one login client of the process.
extern LoginClientState loginClient;

// Back to the state at process start (used by tests).
void ResetLoginClient();

// libcurl's global initialisation and clean-up, for a caller that uses the
// login client alone (the lookup of the front end). Nothing else.
int32_t QvCSHTTPInit();
void QvCSHTTPCleanup();

// Sets the login service's host and port (decimal text). Either way the
// login channel starts afresh (no items, no reply, the current login relay
// URL). 1 when accepted; 0 when the host or the port is none, empty or
// longer than 255 characters: loginLastError is then 2, and no login
// service is known any more (requests fail with 12 until one is accepted),
// so a refused change never leaves the client talking to the old one.
int32_t QvCSSetLoginServer(const char* host, const char* port);

// Forgets that a server was set; host and port stay stored, and the next
// request sets them again.
void QvCSClearLoginServer();

StatusCode QvCSGetLastError();
// The extended error of the last failed authentication.
int32_t QvCSGetStatusDetail();

// Begins a request: drops the items and reply values left from before;
// without a set server, sets the stored one again (12 when no host is
// stored). Appends the authentication message for 6003 (its status: 0, 2
// or 35, see authentication.h), else the header (id, 0, 0).
StatusCode beginLoginRequest(int32_t messageId);

// Posts the request with `descriptor`. The reply status (0: the values the
// descriptor names follow for the gets), or: 1 the request could not be
// built (an item missing, or no body), 4 the transfer failed or the reply
// lacks its status. The items are dropped in every case.
StatusCode loginExchange(const char* descriptor);

// Appends one integer item: 4, or 0 when it cannot be appended.
int32_t loginPutInt(int32_t value);
// Appends a copy of `length` bytes as one data item: `length`, or -1 when
// the copy cannot be made (or the length is negative).
int32_t loginPutBytes(const void* data, int32_t length);
// Appends a text: none as the integer 0; otherwise the integer strlen + 1
// and the text with its terminating zero as one data item. 0, or 1 when an
// item cannot be appended.
StatusCode loginPutText(const char* text);
// Appends the current time in seconds since 1970 (its low 32 bits): 4 or 0.
int32_t loginPutTime();

// Reads the next reply value: 4, or 0 (nothing consumed) when fewer than 4
// bytes are unread.
int32_t loginGetInt(int32_t* value);
// Copies the next `n` reply bytes: `n` (also for 0), or -1 with nothing
// consumed for a negative `n` or fewer unread bytes.
int32_t loginGetBytes(void* destination, int32_t n);
// Discards the next `n` reply bytes: 0, or 4 when fewer are there (those
// that are there are discarded: nothing of the announced bytes is left).
StatusCode loginSkip(int32_t n);

// Reads an "L D-1" pair: a length n, then n bytes holding a text and its
// terminating zero. The text (up to its first zero byte, or all n bytes
// when none is zero), or none: with status 0 for n of 0 or below (an absent
// text), 4 for a missing length or fewer than n bytes (those stay unread),
// 1 when the text cannot be held (its bytes are skipped).
std::optional<std::string> loginGetText(StatusCode* status);

// Bytes of the reply not read yet.
int64_t loginUnreadBytes();

// The reading patterns of the requests. Each gives the exchange's failure
// when it has one (nothing of the reply is read then), else the reply's
// first value: for a status request ("C0 ..."), that status (4 when it is
// missing); for an integer request ("I"), 0 with the integer in `*value`
// (4 when it is missing).
StatusCode loginExchangeForStatus(const char* descriptor);
StatusCode loginExchangeForInteger(int32_t* value);
