// The login service's other requests: logoff, version, password policy and
// change, and the requests known only by their numbers.
//
// Every request checks its arguments first (2 when one is wrong: "a text"
// must be given, "non-empty" must have a character), then begins with
// beginLoginRequest (12 without a login service; nothing is posted), puts
// its items, posts and reads its reply. Each call leaves its result in
// loginLastError too, unless its comment says otherwise. Three patterns:
//
//   integer requests ("I"): the result is the integer the service sends;
//   text requests ("C0 L D-1"): a status, and when it is 0 a text;
//   buffer forms of text requests: the text copied into the caller's
//     buffer. It fits when strlen < capacity; an absent text gives an empty
//     buffer; a text that does not fit gives 13 ("Buffer is too small"),
//     and where the capacity is passed by address the capacity needed
//     (strlen + 1) is written back, while after a success the text's
//     length is (0 for an absent text).
//
// A failed exchange (1, 4) or a service's reply status other than 0 is the
// result of any request that reads values; nothing of the reply is read
// then. Requests 6677 to 6680 need service version 7 or later: they ask for
// the version first (once per process while it is positive) and give 3
// ("Invalid version"), sending nothing, when it is lower or cannot be had.
//
// Texts handed out are the caller's (none: std::nullopt).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/status_text.h"

// 6004, descriptor "": 0 once posted (the exchange's outcome is not looked
// at), or the status of beginning (12). loginLastError is not changed.
StatusCode QvCSLogoff();

// 6628: the service's version, asked only while none is kept; a positive
// version is kept. 0 on failure, with the status in loginLastError (0 after
// a success).
int32_t QvCSGetLoginServiceVersion();

// 6663, "L D-1": the password policy into `buffer`; `*capacity` at least
// 16 (else 2). Not a status request: the text follows the reply status.
StatusCode QvCSGetPasswordPolicy(char* buffer, int32_t* capacity);

// 6654, "I": fetches the policy (128 bytes at most) and checks
// `newPassword` against it (either failure is the result, 6654 is not
// sent), then sends `text` and hashPassword(newPassword). `text` non-empty,
// `newPassword` given.
int32_t QvCSChangePassword(const char* text, const char* newPassword);

// 6629, item 7, "C0 L D-1 L D-1 L D-1": three texts into the buffers given
// (at least one; no capacity negative); a buffer of none or capacity 0
// takes nothing. A text that does not fit makes the result 13 while the
// others are still copied.
StatusCode QvCSLoginRequest6629(char* buffer1, int32_t capacity1, char* buffer2, int32_t capacity2,
                                char* buffer3, int32_t capacity3);

// 6631, "I": three integers and a text or none. An integer request.
int32_t QvCSLoginRequest6631(int32_t a, int32_t b, int32_t c, const char* text);

// 6636, "C0 L D-1": a text; the answer into `buffer` (capacity by value,
// at least 16).
StatusCode QvCSLoginRequest6636(const char* text, char* buffer, int32_t capacity);

// 6648, "C0 L D-1": the text (an absent one as the empty text).
std::optional<std::string> QvCSLoginRequest6648();

// 6649, "C0 L D-1": text form, the status into `*status` (a status of none:
// nothing is done), the text when there is one; buffer form, a non-empty
// text, the answer into `buffer` (`*capacity` at least 100).
std::optional<std::string> QvCSLoginRequest6649(const char* text, StatusCode* status);
StatusCode QvCSLoginRequest6649(const char* text, char* buffer, int32_t* capacity);

// 6650 to 6652 (`messageId`), "I": two non-empty texts. Integer request.
int32_t QvCSLoginRequest6650To6652(int32_t messageId, const char* first, const char* second);

// 6658, "C0 L D-1": the text (absent: empty). On failure none, and the
// status also in `*status`, which a success leaves as it was (a status of
// none: nothing is done).
std::optional<std::string> QvCSLoginRequest6658(StatusCode* status);

// 6660, "C0 L D-1": two texts; the exchange's outcome in loginLastError,
// the status in `*status` (none: nothing is done), the text when there is
// one.
std::optional<std::string> QvCSLoginRequest6660(const char* first, const char* second,
                                                StatusCode* status);

// 6661, "I": five texts, all given. Integer request.
int32_t QvCSLoginRequest6661(const char* t1, const char* t2, const char* t3, const char* t4,
                             const char* t5);

// 6662, "": a non-empty text. 0 once posted, the exchange's outcome in
// loginLastError; or the status of beginning.
StatusCode QvCSLoginRequest6662(const char* text);

// 6671, "C0 L D-1": a text (or, in the token form, the per-byte text of
// the stored token: 2 for an empty token, 13 when its text exceeds 63
// characters); the answer into `buffer` (`*capacity` at least 20).
StatusCode QvCSLoginRequest6671(const char* text, char* buffer, int32_t* capacity);
StatusCode QvCSLoginRequest6671WithToken(char* buffer, int32_t* capacity);

// 6673, "I": a text or none. Integer request.
int32_t QvCSLoginRequest6673(const char* text);

// 6677, "C0 L D-1", version 7 or later: text form (none for an absent
// text), and buffer form (`*capacity` at least 1024).
std::optional<std::string> QvCSLoginRequest6677();
StatusCode QvCSLoginRequest6677(char* buffer, int32_t* capacity);

// 6678 (no items), 6679 (a text) and 6680 (a text holding a colon), "I",
// version 7 or later; the arguments are checked before the version is
// asked. Integer requests.
int32_t QvCSLoginRequest6678();
int32_t QvCSLoginRequest6679(const char* text);
int32_t QvCSLoginRequest6680(const char* text);
