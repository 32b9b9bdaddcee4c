/*
 * Wraps each login-service request in a public call that validates its arguments, runs the shared
 * begin, put, exchange and get steps, and mostly records its outcome through Finish in
 * loginClient.loginLastError. IntegerRequest and TextRequest handle the two common reply shapes.
 * CopyText and CopyTextBack move a reply text into a caller's buffer. Calls guarded by VersionGate
 * first query the service version and cache it, which runs its own request before the guarded one
 * begins.
 */
#include "login/service_requests.h"

#include <cstring>
#include <string_view>

#include "login/authentication.h"
#include "login/login_client.h"
#include "login/password.h"
#include "protocol/wire.h"

namespace {

constexpr char kTextReply[] = "C0 L D-1";
// The smallest capacities the buffer forms take.
constexpr int32_t kMinCapacity6636 = 16;
constexpr int32_t kMinCapacity6649 = 100;
constexpr int32_t kMinPolicyCapacity = 16;
constexpr int32_t kMinCapacity6671 = 20;
constexpr int32_t kMinCapacity6677 = 1024;
// The change of a password fetches the policy into this much room.
constexpr int32_t kPolicyCapacity = 128;
// The token form of 6671 writes the token's text into this much room.
constexpr int32_t kTokenTextScratch = 64;

// Stores the outcome as the last error and passes it back, so a caller can record and return in
// one step.
StatusCode Finish(StatusCode status) {
  loginClient.loginLastError = status;
  return status;
}

bool NonEmpty(const char* text) { return text != nullptr && text[0] != '\0'; }

bool CapacityAtLeast(const int32_t* capacity, int32_t minimum) {
  return capacity != nullptr && *capacity >= minimum;
}

// An integer request: the integer the service sends, or the failure.
template <typename Puts>
int32_t IntegerRequest(int32_t messageId, Puts&& puts) {
  StatusCode status = beginLoginRequest(messageId);
  int32_t value = 0;
  if (status == kStatusOk) {
    puts();
    status = loginExchangeForInteger(&value);
  }
  // On success the service's integer is returned and also stored as the last error, by the same
  // path a failure status takes.
  return Finish(status == kStatusOk ? value : status);
}

int32_t IntegerRequest(int32_t messageId) {
  return IntegerRequest(messageId, [] {});
}

// A text request up to its text: the status, and the text in `*text` when
// it is 0.
template <typename Puts>
StatusCode TextRequest(int32_t messageId, Puts&& puts, std::optional<std::string>* text) {
  StatusCode status = beginLoginRequest(messageId);
  if (status != kStatusOk) return status;
  puts();
  status = loginExchangeForStatus(kTextReply);
  if (status != kStatusOk) return status;
  *text = loginGetText(&status);
  // The status here is the one loginGetText left: ok for a present or absent text, a comms or
  // memory error otherwise.
  return status;
}

StatusCode TextRequest(int32_t messageId, std::optional<std::string>* text) {
  return TextRequest(
      messageId, [] {}, text);
}

// The buffer form with the capacity by value.
StatusCode CopyText(const std::optional<std::string>& text, char* buffer, int32_t capacity) {
  const std::string_view view = text ? std::string_view(*text) : std::string_view();
  // The text needs room for its terminating zero: "abc" fits a capacity of 4 but is too small for
  // 3, and a negative capacity always fails.
  if (capacity < 0 || view.size() >= static_cast<std::size_t>(capacity)) {
    return kStatusBufferTooSmall;
  }
  // An empty or absent text still writes the single terminating zero.
  if (!view.empty()) std::memcpy(buffer, view.data(), view.size());
  buffer[view.size()] = '\0';
  return kStatusOk;
}

// The buffer form with the capacity by address: the capacity needed after
// 13, the text's length after a success.
StatusCode CopyTextBack(const std::optional<std::string>& text, char* buffer, int32_t* capacity) {
  const std::size_t length = text ? text->size() : 0;
  // On failure the needed capacity is reported, so "abc" against 3 sets *capacity to 4; the guard
  // keeps length + 1 from overflowing int32_t.
  if (CopyText(text, buffer, *capacity) != kStatusOk) {
    *capacity = length < INT32_MAX ? static_cast<int32_t>(length + 1) : INT32_MAX;
    return kStatusBufferTooSmall;
  }
  *capacity = static_cast<int32_t>(length);
  return kStatusOk;
}

StatusCode VersionGate() {
  // The version is cached after its first positive answer, so only the first guarded call pays for
  // the extra request.
  return QvCSGetLoginServiceVersion() >= kLoginVersionGate ? kStatusOk : kStatusInvalidVersion;
}

// 6671 with a text given or made from the token.
StatusCode Request6671(const char* text, char* buffer, int32_t* capacity) {
  std::optional<std::string> answer;
  const StatusCode status = TextRequest(
      kLoginRequest6671, [text] { loginPutText(text); }, &answer);
  if (status != kStatusOk) return Finish(status);
  return Finish(CopyTextBack(answer, buffer, capacity));
}

}  // namespace

StatusCode QvCSLogoff() {
  const StatusCode begun = beginLoginRequest(kLoginLogoffMessage);
  // The exchange's outcome is not reported; only a failure to begin reaches the caller, and this
  // call records nothing through Finish.
  if (begun == kStatusOk) loginExchange("");
  return begun;
}

int32_t QvCSGetLoginServiceVersion() {
  // A cached positive version is returned without contacting the service; a 0 or negative answer
  // is not cached, so the service is asked again next time.
  if (loginClient.loginServiceVersion > 0) return loginClient.loginServiceVersion;
  StatusCode status = beginLoginRequest(kLoginServiceVersionMessage);
  int32_t version = 0;
  if (status == kStatusOk) status = loginExchangeForInteger(&version);
  Finish(status);
  // Any failure yields version 0, with the status kept in loginLastError.
  if (status != kStatusOk) return 0;
  if (version > 0) loginClient.loginServiceVersion = version;
  return version;
}

StatusCode QvCSGetPasswordPolicy(char* buffer, int32_t* capacity) {
  if (buffer == nullptr || !CapacityAtLeast(capacity, kMinPolicyCapacity)) {
    return Finish(kStatusInvalidParameter);
  }
  StatusCode status = beginLoginRequest(kPasswordPolicyMessage);
  // The policy reply carries only the text, with no leading status value.
  if (status == kStatusOk) status = loginExchange("L D-1");
  if (status != kStatusOk) return Finish(status);
  const std::optional<std::string> policy = loginGetText(&status);
  if (status != kStatusOk) return Finish(status);
  return Finish(CopyTextBack(policy, buffer, capacity));
}

int32_t QvCSChangePassword(const char* text, const char* newPassword) {
  if (!NonEmpty(text) || newPassword == nullptr) return Finish(kStatusInvalidParameter);
  // The policy must fit in 128 bytes with its zero; a longer one makes the fetch fail with buffer
  // too small, and the change is refused.
  char policy[kPolicyCapacity];
  int32_t capacity = sizeof policy;
  StatusCode status = QvCSGetPasswordPolicy(policy, &capacity);
  // The new password is checked here against the fetched policy before anything is sent.
  if (status == kStatusOk) status = QvCSCheckPasswordPolicy(policy, newPassword);
  if (status != kStatusOk) return Finish(status);
  return IntegerRequest(kChangePasswordMessage, [&] {
    loginPutText(text);
    // Sends the hash in place of the new password, as an integer item that carries its 32 bits.
    loginPutInt(static_cast<int32_t>(hashPassword(newPassword)));
  });
}

StatusCode QvCSLoginRequest6629(char* buffer1, int32_t capacity1, char* buffer2, int32_t capacity2,
                                char* buffer3, int32_t capacity3) {
  if ((buffer1 == nullptr && buffer2 == nullptr && buffer3 == nullptr) || capacity1 < 0 ||
      capacity2 < 0 || capacity3 < 0) {
    return Finish(kStatusInvalidParameter);
  }
  StatusCode status = beginLoginRequest(kLoginRequest6629);
  if (status != kStatusOk) return Finish(status);
  loginPutInt(kLoginRequest6629Item);
  status = loginExchangeForStatus("C0 L D-1 L D-1 L D-1");
  if (status != kStatusOk) return Finish(status);
  char* const buffers[] = {buffer1, buffer2, buffer3};
  const int32_t capacities[] = {capacity1, capacity2, capacity3};
  StatusCode result = kStatusOk;
  // All three texts are read even when a buffer is null, has capacity 0 or is too small, so the
  // reply is consumed in order; a too-small buffer only sets the final result.
  for (int i = 0; i < 3; ++i) {
    const std::optional<std::string> text = loginGetText(&status);
    if (status != kStatusOk) return Finish(status);
    if (buffers[i] != nullptr && capacities[i] != 0 &&
        CopyText(text, buffers[i], capacities[i]) != kStatusOk) {
      result = kStatusBufferTooSmall;
    }
  }
  return Finish(result);
}

int32_t QvCSLoginRequest6631(int32_t a, int32_t b, int32_t c, const char* text) {
  return IntegerRequest(kLoginRequest6631, [&] {
    loginPutInt(a);
    loginPutInt(b);
    loginPutInt(c);
    loginPutText(text);
  });
}

StatusCode QvCSLoginRequest6636(const char* text, char* buffer, int32_t capacity) {
  // The capacity is passed by value here, so no needed size comes back on failure.
  if (text == nullptr || buffer == nullptr || capacity < kMinCapacity6636) {
    return Finish(kStatusInvalidParameter);
  }
  std::optional<std::string> answer;
  const StatusCode status = TextRequest(
      kLoginRequest6636, [text] { loginPutText(text); }, &answer);
  if (status != kStatusOk) return Finish(status);
  return Finish(CopyText(answer, buffer, capacity));
}

std::optional<std::string> QvCSLoginRequest6648() {
  std::optional<std::string> text;
  if (Finish(TextRequest(kLoginRequest6648, &text)) != kStatusOk) return std::nullopt;
  // An absent text becomes the empty string, so none is returned only on failure, with the status
  // in loginLastError.
  return text ? text : std::string();
}

std::optional<std::string> QvCSLoginRequest6649(const char* text, StatusCode* status) {
  // Without a status output nothing is sent, and loginLastError is not touched.
  if (status == nullptr) return std::nullopt;
  std::optional<std::string> answer;
  *status = text == nullptr ? kStatusInvalidParameter
                            : TextRequest(
                                  kLoginRequest6649, [text] { loginPutText(text); }, &answer);
  Finish(*status);
  return *status == kStatusOk ? answer : std::nullopt;
}

StatusCode QvCSLoginRequest6649(const char* text, char* buffer, int32_t* capacity) {
  if (!NonEmpty(text) || buffer == nullptr || !CapacityAtLeast(capacity, kMinCapacity6649)) {
    return Finish(kStatusInvalidParameter);
  }
  std::optional<std::string> answer;
  const StatusCode status = TextRequest(
      kLoginRequest6649, [text] { loginPutText(text); }, &answer);
  if (status != kStatusOk) return Finish(status);
  return Finish(CopyTextBack(answer, buffer, capacity));
}

int32_t QvCSLoginRequest6650To6652(int32_t messageId, const char* first, const char* second) {
  // Only message ids from kLoginRequest6650 to kLoginRequest6652 inclusive are accepted, and both
  // texts must be non-empty.
  if (messageId < kLoginRequest6650 || messageId > kLoginRequest6652 || !NonEmpty(first) ||
      !NonEmpty(second)) {
    return Finish(kStatusInvalidParameter);
  }
  return IntegerRequest(messageId, [&] {
    loginPutText(first);
    loginPutText(second);
  });
}

std::optional<std::string> QvCSLoginRequest6658(StatusCode* status) {
  if (status == nullptr) return std::nullopt;
  std::optional<std::string> text;
  const StatusCode result = Finish(TextRequest(kLoginRequest6658, &text));
  if (result != kStatusOk) {
    *status = result;
    return std::nullopt;
  }
  return text ? text : std::string();
}

std::optional<std::string> QvCSLoginRequest6660(const char* first, const char* second,
                                                StatusCode* status) {
  if (status == nullptr) return std::nullopt;
  if (first == nullptr || second == nullptr) {
    *status = Finish(kStatusInvalidParameter);
    return std::nullopt;
  }
  StatusCode begun = beginLoginRequest(kLoginRequest6660);
  if (begun != kStatusOk) {
    *status = Finish(begun);
    return std::nullopt;
  }
  loginPutText(first);
  loginPutText(second);
  // loginLastError records only the exchange's outcome; the reply's leading status and the text's
  // status reach the caller through *status alone.
  const StatusCode exchanged = Finish(loginExchange(kTextReply));
  *status = exchanged;
  if (exchanged != kStatusOk) return std::nullopt;
  int32_t value = 0;
  *status = loginGetInt(&value) == 4 ? value : kStatusCommsError;
  if (*status != kStatusOk) return std::nullopt;
  std::optional<std::string> text = loginGetText(status);
  return *status == kStatusOk ? text : std::nullopt;
}

int32_t QvCSLoginRequest6661(const char* t1, const char* t2, const char* t3, const char* t4,
                             const char* t5) {
  const char* const texts[] = {t1, t2, t3, t4, t5};
  // All five texts must be present, but empty texts are allowed.
  for (const char* text : texts) {
    if (text == nullptr) return Finish(kStatusInvalidParameter);
  }
  return IntegerRequest(kLoginRequest6661, [&] {
    for (const char* text : texts) loginPutText(text);
  });
}

StatusCode QvCSLoginRequest6662(const char* text) {
  if (!NonEmpty(text)) return Finish(kStatusInvalidParameter);
  const StatusCode begun = beginLoginRequest(kLoginRequest6662);
  if (begun != kStatusOk) return Finish(begun);
  loginPutText(text);
  // The exchange's outcome is kept in loginLastError, but the call returns ok once the request has
  // begun.
  Finish(loginExchange(""));
  return kStatusOk;
}

StatusCode QvCSLoginRequest6671(const char* text, char* buffer, int32_t* capacity) {
  if (text == nullptr || buffer == nullptr || !CapacityAtLeast(capacity, kMinCapacity6671)) {
    return Finish(kStatusInvalidParameter);
  }
  return Request6671(text, buffer, capacity);
}

StatusCode QvCSLoginRequest6671WithToken(char* buffer, int32_t* capacity) {
  if (buffer == nullptr || !CapacityAtLeast(capacity, kMinCapacity6671)) {
    return Finish(kStatusInvalidParameter);
  }
  char token[kTokenTextScratch];
  // The token's text is written into a 64-byte scratch buffer, and a failure there ends the call
  // before any request is begun.
  const StatusCode written = QvCSGetTokenText(token, sizeof token);
  if (written != kStatusOk) return Finish(written);
  return Request6671(token, buffer, capacity);
}

int32_t QvCSLoginRequest6673(const char* text) {
  return IntegerRequest(kLoginRequest6673, [text] { loginPutText(text); });
}

std::optional<std::string> QvCSLoginRequest6677() {
  // The gate's own outcome is recorded, so a service that is too old leaves invalid version as the
  // last error.
  if (Finish(VersionGate()) != kStatusOk) return std::nullopt;
  std::optional<std::string> text;
  if (Finish(TextRequest(kLoginRequest6677, &text)) != kStatusOk) return std::nullopt;
  // Unlike 6648, an absent text is returned as none while loginLastError stays ok.
  return text;
}

StatusCode QvCSLoginRequest6677(char* buffer, int32_t* capacity) {
  if (buffer == nullptr || !CapacityAtLeast(capacity, kMinCapacity6677)) {
    return Finish(kStatusInvalidParameter);
  }
  StatusCode status = VersionGate();
  std::optional<std::string> text;
  if (status == kStatusOk) status = TextRequest(kLoginRequest6677, &text);
  if (status != kStatusOk) return Finish(status);
  return Finish(CopyTextBack(text, buffer, capacity));
}

int32_t QvCSLoginRequest6678() {
  // The version check comes before IntegerRequest, so an old service is refused without 6678 being
  // sent.
  if (VersionGate() != kStatusOk) return Finish(kStatusInvalidVersion);
  return IntegerRequest(kLoginRequest6678);
}

int32_t QvCSLoginRequest6679(const char* text) {
  if (text == nullptr) return Finish(kStatusInvalidParameter);
  if (VersionGate() != kStatusOk) return Finish(kStatusInvalidVersion);
  return IntegerRequest(kLoginRequest6679, [text] { loginPutText(text); });
}

int32_t QvCSLoginRequest6680(const char* text) {
  // The text must contain a colon; this is checked before the version gate, so a bad argument
  // never triggers the version query.
  if (text == nullptr || std::strchr(text, ':') == nullptr) {
    return Finish(kStatusInvalidParameter);
  }
  if (VersionGate() != kStatusOk) return Finish(kStatusInvalidVersion);
  return IntegerRequest(kLoginRequest6680, [text] { loginPutText(text); });
}
