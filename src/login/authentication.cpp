/*
 * Authenticates against the login service through the shared loginClient record. Each login call
 * checks its arguments, stores the user, password and type there, and exchanges a message whose
 * body appendAuthentication encodes only from that stored state. After a successful exchange,
 * readToken replaces the stored token with the one in the reply, while readTokenText writes it out
 * as text instead. Token logins store their token first and expect a reply that holds only the
 * status.
 */
#include "login/authentication.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "login/login_client.h"
#include "platform/byte_order.h"
#include "platform/user_name.h"
#include "protocol/scramble.h"
#include "protocol/wire.h"

namespace {

// The descriptor of a token reply, and of a type-5 reply (the status alone).
constexpr char kTokenReply[] = "I L D-1";
constexpr char kStatusOnly[] = "";

// Credentials of types 1, 2, 3 and 6 are built in scratch space this size.
constexpr std::size_t kCredentialScratch = 2048;

// Type and length 0 mark the token as absent, so appendAuthentication refuses type 5 until a whole
// token is stored again. The bytes themselves are left in place.
void ClearToken() {
  loginClient.loginToken.type = 0;
  loginClient.loginToken.length = 0;
}

bool ValidUser(const char* user) {
  return user != nullptr && user[0] != '\0' && std::strlen(user) <= kLoginTextMax;
}

bool ValidPassword(const char* password) {
  return password == nullptr || std::strlen(password) <= kLoginTextMax;
}

// The token fields of a reply: type and length, the length in 0..1024 (the
// bytes of a longer one skipped). 0, 4 or 13.
StatusCode ReadTokenHead(int32_t* type, int32_t* length) {
  if (loginGetInt(type) != 4 || loginGetInt(length) != 4) return kStatusCommsError;
  if (*length > kMaxTokenLength) {
    // Skipping the oversized body moves the reply past it, while the caller still gets 13 and
    // keeps no token.
    loginSkip(*length);
    return kStatusBufferTooSmall;
  }
  // This runs after the upper bound, so a negative length gives 4 and never reaches a read.
  if (*length < 0) return kStatusCommsError;
  return kStatusOk;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Begins the authentication of the stored credentials and exchanges it.
StatusCode Authenticate(const char* descriptor) {
  const StatusCode begun = beginLoginRequest(kAuthenticationMessage);
  if (begun != kStatusOk) return begun;
  return loginExchange(descriptor);
}

// Steps shared by the calls that authenticate with a user name and a
// password: the checks, the stored credentials and type, the exchange.
// kStatusOk leaves the token reply to be read.
StatusCode SendCredentials(const char* user, const char* password, int32_t type, const char* buffer,
                           std::size_t capacity, bool wantsBuffer) {
  // The client id comes first, so 35 is returned before any argument is looked at. The number form
  // needs eight digits and a terminator, hence the capacity check.
  if (loginClient.clientId == 0) return kStatusClientIdNotSet;
  if (!ValidUser(user) || !ValidPassword(password)) return kStatusInvalidParameter;
  if (wantsBuffer && buffer == nullptr) return kStatusInvalidParameter;
  if (wantsBuffer && capacity < kTokenNumberTextCapacity) return kStatusBufferTooSmall;
  // Stored only after every check has passed. They stay stored even when the exchange then fails.
  loginClient.loginUser = user;
  loginClient.loginPassword = password != nullptr ? password : "";
  loginClient.authType = type;
  return Authenticate(kTokenReply);
}

StatusCode SendToken() {
  loginClient.authType = kAuthToken;
  return Authenticate(kStatusOnly);
}

}  // namespace

StatusCode QvCSSetClientId(uint32_t id) {
  if (id == 0) return kStatusInvalidParameter;
  loginClient.clientId = id;
  return kStatusOk;
}

StatusCode appendAuthentication() {
  if (loginClient.clientId == 0) return kStatusClientIdNotSet;
  const int32_t type = loginClient.authType;
  std::vector<uint8_t> data;
  if (type == kAuthToken) {
    const LoginToken& token = loginClient.loginToken;
    // Only a token of type 1 and length 4 is sent, which a cleared token never is.
    if (token.type != kTokenType || token.length != kTokenLength) return kStatusInvalidParameter;
    data.resize(12);
    StoreLE32(data.data(), kTokenType);
    StoreLE32(data.data() + 4, kTokenLength);
    std::memcpy(data.data() + 8, token.bytes.data(), kTokenLength);
  } else {
    const std::string& user = loginClient.loginUser;
    if (user.empty()) return kStatusInvalidParameter;
    std::array<uint8_t, kCredentialScratch> scratch{};
    // Lengths include the terminators: user "ab" and password "x" give n = 3 + 2 = 5 scrambled
    // bytes.
    std::size_t n = user.size() + 1;
    std::memcpy(scratch.data(), user.c_str(), n);
    // Type 3 sends the user name alone; the other types append the password after it.
    if (type != kAuthAccount) {
      const std::string& password = loginClient.loginPassword;
      std::memcpy(scratch.data() + n, password.c_str(), password.size() + 1);
      n += password.size() + 1;
    }
    QvCSScramble(scratch.data(), n, kCredentialKey);
    data.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n));
  }
  const auto n = static_cast<int32_t>(data.size());
  // Four integers come first (message number, byte count, type and client id), then the body.
  loginPutInt(kAuthenticationMessage);
  loginPutInt(n);
  loginPutInt(type);
  loginPutInt(static_cast<int32_t>(loginClient.clientId));
  loginPutBytes(data.data(), n);
  return kStatusOk;
}

StatusCode readToken() {
  int32_t type = 0;
  int32_t length = 0;
  // Cleared before reading, so any failure below leaves no token rather than the old one.
  ClearToken();
  const StatusCode head = ReadTokenHead(&type, &length);
  if (head != kStatusOk) return head;
  LoginToken& token = loginClient.loginToken;
  // The bytes go into the stored array before type and length are set. A short read therefore
  // returns with length still 0, so these bytes are never sent as a token.
  if (loginGetBytes(token.bytes.data(), length) != length) return kStatusCommsError;
  token.type = type;
  token.length = length;
  return kStatusOk;
}

StatusCode readTokenText(char* buffer) {
  int32_t type = 0;
  int32_t length = 0;
  const StatusCode head = ReadTokenHead(&type, &length);
  if (head != kStatusOk) return head;
  // Zero-filled, so a short token reads its missing bytes as zero: the bytes 12 34 give
  // "00003412".
  std::array<uint8_t, kMaxTokenLength> bytes{};
  if (loginGetBytes(bytes.data(), length) != length) return kStatusCommsError;
  // Formats the first four bytes as a little-endian number: 12 34 56 78 gives "78563412".
  std::snprintf(buffer, kTokenNumberTextCapacity, "%08X", LoadLE32(bytes.data()));
  return kStatusOk;
}

StatusCode parseTokenText(const char* text) {
  if (text == nullptr || std::strlen(text) != 2 * kTokenLength) return kStatusInvalidParameter;
  uint8_t bytes[kTokenLength];
  for (int32_t i = 0; i < kTokenLength; ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return kStatusInvalidParameter;
    // The high digit comes first, so "A0" gives 0xA0. The stored token changes only after every
    // pair has parsed.
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  LoginToken& token = loginClient.loginToken;
  token.type = kTokenType;
  token.length = kTokenLength;
  std::memcpy(token.bytes.data(), bytes, sizeof bytes);
  return kStatusOk;
}

StatusCode QvCSLogin(const char* user, const char* password) {
  const StatusCode sent = SendCredentials(user, password, kAuthPassword, nullptr, 0, false);
  return sent != kStatusOk ? sent : readToken();
}

StatusCode QvCSLoginType2(const char* user, const char* password) {
  const StatusCode sent = SendCredentials(user, password, kAuthPasswordType2, nullptr, 0, false);
  return sent != kStatusOk ? sent : readToken();
}

StatusCode QvCSLoginWindowsUser() {
  if (loginClient.clientId == 0) return kStatusClientIdNotSet;
  char name[kLoginTextMax + 1];
  uint32_t size = sizeof name;
  // size goes in as the buffer's capacity. Failing to read the name returns 33 before anything is
  // stored.
  if (!GetUserNameA(name, &size)) return kStatusCannotGetUserName;
  loginClient.loginUser = name;
  loginClient.loginPassword.clear();
  loginClient.authType = kAuthAccount;
  const StatusCode sent = Authenticate(kTokenReply);
  return sent != kStatusOk ? sent : readToken();
}

StatusCode QvCSLoginForToken(const char* user, const char* password, char* buffer,
                             std::size_t capacity) {
  const StatusCode sent =
      SendCredentials(user, password, kAuthPasswordForToken, buffer, capacity, true);
  return sent != kStatusOk ? sent : readTokenText(buffer);
}

StatusCode QvCSGetLoginToken(const char* user, const char* password, char* buffer,
                             std::size_t capacity) {
  const StatusCode sent =
      SendCredentials(user, password, kAuthPasswordType2, buffer, capacity, true);
  if (sent != kStatusOk) return sent;
  const StatusCode read = readTokenText(buffer);
  // This overwrites the stored credentials and type, and its reply replaces or clears the token.
  // Its status is dropped, so the caller gets the first outcome.
  QvCSLogin(kNeutralCredential, kNeutralCredential);
  return read;
}

StatusCode QvCSLoginWithTokenText(const char* text) {
  if (loginClient.clientId == 0) return kStatusClientIdNotSet;
  const StatusCode parsed = parseTokenText(text);
  return parsed != kStatusOk ? parsed : SendToken();
}

StatusCode QvCSLoginWithToken(int32_t type, int32_t length, const uint32_t* token) {
  if (loginClient.clientId == 0) return kStatusClientIdNotSet;
  if (type != kTokenType || length != kTokenLength || token == nullptr) {
    return kStatusInvalidParameter;
  }
  LoginToken& stored = loginClient.loginToken;
  stored.type = kTokenType;
  stored.length = kTokenLength;
  // Copies the value's four bytes in memory order, so the per-byte text depends on the machine's
  // byte order.
  std::memcpy(stored.bytes.data(), token, kTokenLength);
  return SendToken();
}

StatusCode QvCSGetToken(int32_t* type, int32_t* length, uint8_t* buffer, int32_t capacity) {
  const LoginToken& token = loginClient.loginToken;
  // Both outputs are filled before the capacity check, so with capacity 0 a caller still learns
  // the length: a length of 4 returns 13 with type and length set.
  if (type != nullptr) *type = token.type;
  if (length != nullptr) *length = token.length;
  if (capacity < token.length) return kStatusBufferTooSmall;
  if (token.length == 0) return kStatusOk;
  if (buffer == nullptr) return kStatusInvalidParameter;
  std::memcpy(buffer, token.bytes.data(), static_cast<std::size_t>(token.length));
  return kStatusOk;
}

StatusCode QvCSGetTokenText(char* buffer, int32_t capacity) {
  const LoginToken& token = loginClient.loginToken;
  if (token.length < 1 || buffer == nullptr) return kStatusInvalidParameter;
  // Two digits per byte plus the terminator, so a length of 4 needs 9.
  if (capacity < 2 * token.length + 1) return kStatusBufferTooSmall;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int32_t i = 0; i < token.length; ++i) {
    // The high nibble comes first: the byte 0xA5 becomes "A5", the form parseTokenText reads back.
    buffer[2 * i] = kDigits[token.bytes[static_cast<std::size_t>(i)] >> 4];
    buffer[2 * i + 1] = kDigits[token.bytes[static_cast<std::size_t>(i)] & 0x0F];
  }
  buffer[2 * token.length] = '\0';
  return kStatusOk;
}
