/*
 * Serves the archive server's login port, one request at a time per call. ServeLoginCall loops
 * over ServeLoginRequest, which reads the two-value header through NextLoginRequest, lets
 * HandleLoginRequest dispatch on the message id and queue the answer, logs the outcome, flushes
 * the answer and finishes the call when the outcome asks to close. Server lookups answer from the
 * LoginConfig, or from the context's own archive host and port. Authentications check credentials
 * against the accounts or against tokens issued earlier, then open a session in the LoginSessions
 * shared by every call, whose maps are guarded by one mutex. A call's session is closed when it
 * authenticates again, logs off, or its loop ends.
 */
#include "login_service.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/byte_order.h"
#include "protocol/scramble.h"
#include "protocol/status_text.h"
#include "protocol/wire.h"
#include "server/listener.h"
#include "server/socket_address.h"

namespace qvcs::archive_server {

namespace {

// A refusal: the status (and, for an authentication, a detail), then the
// call ends.
RequestOutcome RefuseLogin(QvCSCall* call, const QvCSHeader& header, StatusCode status,
                           const std::string& why) {
  // Empties the call's answer first, so the refusal's status is what the caller reads.
  call->answer.clear();
  QvCSSendInt(call, status);
  // An authentication answer is always a status and a detail, so a refusal of one adds a detail of
  // 0.
  if (header.first == kAuthenticationMessage && status != kStatusOk &&
      status != kStatusCommsError) {
    QvCSSendInt(call, 0);
  }
  // Closing is required because, without a length field, the unread rest of a malformed request
  // cannot be skipped.
  return {"refused: " + why, true};
}

void SendText(QvCSCall* call, const std::string& text) {
  // A text goes out as its length counting the terminator, then the bytes: "abc" is sent as 4 then
  // 'a','b','c','\0'. An empty text is the single length 0.
  if (text.empty()) {
    QvCSSendInt(call, 0);
    return;
  }
  QvCSSendInt(call, static_cast<int32_t>(text.size() + 1));
  QvCSSendData(call, text.c_str(), text.size() + 1);
}

// A text item of a request: none (length 0) is the empty text.
bool ReadLoginText(QvCSCall* call, std::string* text) {
  int32_t length = 0;
  // The length is bounded before anything is allocated, so a negative or huge length marks the
  // request as malformed.
  if (QvCSReadInt(call, &length) != 0 || length < 0 || length > kMaxLoginText) return false;
  text->clear();
  if (length == 0) return true;
  std::vector<char> bytes(static_cast<std::size_t>(length));
  if (QvCSReadData(call, bytes.data(), length) != 0) return false;
  // strnlen stops at the first NUL or at the buffer end, so a text without a terminator still
  // keeps at most `length` characters.
  text->assign(bytes.data(), strnlen(bytes.data(), bytes.size()));
  return true;
}

RequestOutcome FindServer(const LoginContext& context, QvCSCall* call, const QvCSHeader& header) {
  std::string environment;
  std::string type;
  std::string access;
  if (!ReadLoginText(call, &environment) || !ReadLoginText(call, &type) ||
      !ReadLoginText(call, &access)) {
    return RefuseLogin(call, header, kStatusInvalidParameter, "bad lookup");
  }
  const std::string key = LoginServerKey(environment, type, access);
  const auto& servers = context.config->servers;
  // This first status acknowledges the request; a second status then says whether the server was
  // found.
  QvCSSendInt(call, kStatusOk);
  const auto found = servers.find(key);
  if (found == servers.end()) {
    // Keys are sorted, so lower_bound on "environment:" lands on that environment's first key if
    // it has any. For example, "Test" with "Test:VeZevedod:Read" listed yields "no such server",
    // not "no such environment".
    const auto inEnvironment = servers.lower_bound(environment + ":");
    const bool known = inEnvironment != servers.end() &&
                       std::string_view(inEnvironment->first).starts_with(environment + ":");
    QvCSSendInt(call, known ? kStatusApplicationNotFound : kStatusEnvironmentNotFound);
    return {"lookup of " + key + ": " + (known ? "no such server" : "no such environment"), false};
  }
  const LoginServerAddress& address = found->second;
  // An entry marked archive answers with this server's own listener from the context, not a
  // configured host and port.
  const std::string host = address.archive ? context.archiveHost : address.host;
  const int32_t port = address.archive ? context.archivePort : address.port;
  QvCSSendInt(call, kStatusOk);
  QvCSSendInt(call, port);
  SendText(call, host);
  return {
      "lookup of " + key + ": " + (host.empty() ? "(no host)" : host) + ":" + std::to_string(port),
      false};
}

// The user a credential names, when the service takes it; else the
// detail of the refusal.
std::optional<std::string> CheckCredentials(const LoginContext& context, int32_t type,
                                            const std::vector<uint8_t>& data, int32_t* detail) {
  const auto* chars = reinterpret_cast<const char*>(data.data());
  // A token credential must be exactly 12 bytes: token type, token length and the token value,
  // each little-endian.
  if (type == kAuthToken) {
    if (data.size() != 12 || LoadLE32(data.data()) != kTokenType ||
        LoadLE32(data.data() + 4) != kTokenLength) {
      *detail = kDetailUnknownToken;
      return std::nullopt;
    }
    std::string user = context.sessions->TokenUser(LoadLE32(data.data() + 8));
    if (user.empty()) {
      *detail = kDetailUnknownToken;
      return std::nullopt;
    }
    return user;
  }
  // Other types carry the user, a NUL, then the password. For "ann\0pw\0", userLength is 3, rest
  // is 4 and the password is "pw". Without a NUL, rest equals data.size() and the password is
  // empty.
  const std::size_t userLength = strnlen(chars, data.size());
  const std::string user(chars, userLength);
  const std::size_t rest = userLength < data.size() ? userLength + 1 : data.size();
  const std::string password(chars + rest, strnlen(chars + rest, data.size() - rest));
  // The neutral user is taken before any account lookup: with any password for the account type,
  // otherwise only when the password is neutral too.
  if (user == kNeutralCredential && (type == kAuthAccount || password == kNeutralCredential)) {
    return user;
  }
  const auto& passwords = context.accounts->passwords;
  const auto found = passwords.find(user);
  if (found == passwords.end()) {
    *detail = kDetailUnknownUser;
    return std::nullopt;
  }
  // The account type only needs the user to exist; its password is not compared.
  if (type != kAuthAccount && found->second != password) {
    *detail = kDetailWrongPassword;
    return std::nullopt;
  }
  return user;
}

RequestOutcome Authenticate(const LoginContext& context, QvCSCall* call, const QvCSHeader& header) {
  // For an authentication the header's second value is the credential length n.
  const int32_t length = header.second;
  int32_t type = 0;
  int32_t client = 0;
  std::vector<uint8_t> data;
  // The length is bounded to 1..kMaxCredentialBytes before the resize, so a large n is refused
  // without allocating.
  if (length < 1 || length > kMaxCredentialBytes || QvCSReadInt(call, &type) != 0 ||
      QvCSReadInt(call, &client) != 0) {
    return RefuseLogin(call, header, kStatusInvalidParameter, "bad authentication");
  }
  data.resize(static_cast<std::size_t>(length));
  if (QvCSReadData(call, data.data(), length) != 0) {
    return RefuseLogin(call, header, kStatusInvalidParameter, "bad authentication");
  }
  // These refusals come after the whole request was read, so the call stays open; each sends a
  // status and a detail.
  const auto refuse = [&](StatusCode status, int32_t detail, const std::string& why) {
    QvCSSendInt(call, status);
    QvCSSendInt(call, detail);
    return RequestOutcome{"authentication refused: " + why, false};
  };
  if (client == 0) return refuse(kStatusClientIdNotSet, 0, "no client id");
  const bool passwordType =
      type == kAuthPassword || type == kAuthPasswordType2 || type == kAuthPasswordForToken;
  if (!passwordType && type != kAuthAccount && type != kAuthToken) {
    return refuse(kStatusUnknownAuthType, 0, "type " + std::to_string(type));
  }
  // Token credentials are used as they come; the other types pass through QvCSScramble with
  // kCredentialKey before they are parsed.
  if (type != kAuthToken) QvCSScramble(data.data(), data.size(), kCredentialKey);
  int32_t detail = 0;
  const std::optional<std::string> user = CheckCredentials(context, type, data, &detail);
  if (!user) return refuse(kStatusAuthenticationFailure, detail, "type " + std::to_string(type));
  // The call's earlier session, if any, is closed before the new one opens. Otherwise
  // re-authenticating would leave it in the shared map.
  context.sessions->Close(call->sessionKey);
  call->sessionKey = context.sessions->Open(*user);
  QvCSSendInt(call, kStatusOk);
  // Each non-token success issues a token. It is sent with its type and length, the same 12-byte
  // shape CheckCredentials takes back.
  if (type != kAuthToken) {
    uint8_t token[kTokenLength];
    StoreLE32(token, context.sessions->IssueToken(*user));
    QvCSSendInt(call, kTokenType);
    QvCSSendInt(call, kTokenLength);
    QvCSSendData(call, token, sizeof token);
  }
  return {"authenticated " + *user + " (type " + std::to_string(type) + ")", false};
}

}  // namespace

uint32_t LoginSessions::Random() { return static_cast<uint32_t>(random_()); }

uint32_t LoginSessions::IssueToken(const std::string& user) {
  const std::lock_guard guard(lock_);
  uint32_t token = 0;
  do {
    // The draw is repeated until the value is not already a token, so no token ever names two
    // users.
    token = Random();
  } while (tokens_.count(token) != 0);
  tokens_[token] = user;
  return token;
}

std::string LoginSessions::TokenUser(uint32_t token) const {
  const std::lock_guard guard(lock_);
  const auto found = tokens_.find(token);
  return found != tokens_.end() ? found->second : std::string();
}

uint32_t LoginSessions::Open(const std::string& user) {
  const std::lock_guard guard(lock_);
  while (nextSession_ == 0 || sessions_.count(nextSession_) != 0) ++nextSession_;
  sessions_[nextSession_] = user;
  return nextSession_++;
}

void LoginSessions::Close(uint32_t session) {
  const std::lock_guard guard(lock_);
  // Erasing key 0 or an unknown key does nothing, so closing a call without a session is harmless.
  sessions_.erase(session);
}

std::size_t LoginSessions::OpenSessions() const {
  const std::lock_guard guard(lock_);
  return sessions_.size();
}

int32_t NextLoginRequest(QvCSCall* call, QvCSHeader* header) {
  return QvCSReadHeader(call, header) == 0 ? kCallForOwner : kCallHandled;
}

RequestOutcome HandleLoginRequest(const LoginContext& context, QvCSCall* call,
                                  const QvCSHeader& header) {
  if (header.first == kAuthenticationMessage) return Authenticate(context, call, header);
  int32_t padding = -1;
  // Every other message must have kLoginRequestPadding both as the header's second value and as
  // its next item. padding starts at -1, so a failed read never matches.
  if (header.second != kLoginRequestPadding || QvCSReadInt(call, &padding) != 0 ||
      padding != kLoginRequestPadding) {
    return RefuseLogin(call, header, kStatusInvalidParameter, "bad request header");
  }
  switch (header.first) {
    case kLoginServiceVersionMessage:
      QvCSSendInt(call, kStatusOk);
      QvCSSendInt(call, context.config->version);
      return {"version " + std::to_string(context.config->version), false};
    case kFindServerMessage: return FindServer(context, call, header);
    case kPasswordPolicyMessage:
      QvCSSendInt(call, kStatusOk);
      SendText(call, context.config->policy);
      return {"password policy", false};
    case kLoginLogoffMessage:
      // The session key is reset to 0 so a later close or EndLoginCall finds no session.
      context.sessions->Close(call->sessionKey);
      call->sessionKey = 0;
      QvCSSendInt(call, kStatusOk);
      return {"logged off", false};
    default: return RefuseLogin(call, header, kStatusInvalidVersion, "message not served");
  }
}

bool ServeLoginRequest(const LoginContext& context, QvCSCall* call) {
  QvCSHeader header;
  if (NextLoginRequest(call, &header) != kCallForOwner) return false;
  const RequestOutcome outcome = HandleLoginRequest(context, call, header);
  // The request is logged before the answer is flushed, so it is logged even when the send then
  // fails.
  LogRequest(context.logLevel, "login", call, header, outcome.text);
  if (QvCSSendPending(call) != 0) return false;
  if (outcome.close) {
    QvCSFinishCall(call);
    return false;
  }
  return true;
}

void EndLoginCall(const LoginContext& context, QvCSCall* call) {
  context.sessions->Close(call->sessionKey);
  call->sessionKey = 0;
}

void ServeLoginCall(const LoginContext& context, QvCSCall* call,
                    const std::atomic<bool>& stopping) {
  // stopping and the socket are checked only between requests, so a stop never interrupts a
  // request half served.
  while (!stopping.load() && call->socket && ServeLoginRequest(context, call)) {
  }
  // However the loop ended, the call's session is closed here.
  EndLoginCall(context, call);
}

}  // namespace qvcs::archive_server
