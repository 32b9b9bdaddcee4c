// The login service: a second port of the archive server that tells where
// servers run and authenticates users.
//
// A login-service request has no session key and no length field: it is
// the message id and two zeros, then the request's items; an
// authentication is 6003, the credential length n, the authentication type,
// the client id and n credential bytes. NextLoginRequest reads the first two
// values of a request as its header (message id, and 0 or n);
// HandleLoginRequest reads the rest and answers, beginning every answer
// with a status (protocol/status_text.h):
//
//   6628 version        0, the configured version
//   6683 server lookup  0, then 17 for an unknown environment, 18 for a
//                       server type and access name it does not list, or
//                       0, the port and the host name as a text (length 0:
//                       no host)
//   6663 policy         0, the password policy as a text (length 0: none)
//   6003 authenticate   users of [users] with their passwords (types 1, 2,
//                       6), a known user without one (type 3), a token
//                       this service issued (type 5); the neutral
//                       credential as user and password is always taken.
//                       Success: 0 and, but for type 5, a new token (type
//                       1, 4 bytes); the call is then in session. Failure:
//                       6 and a detail (kDetail...), 35 and 0 for client id
//                       0, 30 and 0 for an unknown type.
//   6004 logoff         0; the call's session ends
//
// Any other message is answered 3 ("Invalid version": not part of this
// service) and the call ends, as it does after a malformed request: without
// a length the rest of an unknown request cannot be skipped. Texts are a
// length (with the terminator) and the bytes, or 0 for none; longer than
// kMaxLoginText bytes is malformed. Tokens live as long as the service;
// a session as long as its call.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include "archive_service.h"
#include "login_config.h"
#include "server/server_call.h"
#include "server_config.h"

namespace qvcs::archive_server {

inline constexpr int32_t kMaxLoginText = 1024;
// Credential bytes of an authentication: a user name and a password of at
// most 255 characters each, with their terminators.
inline constexpr int32_t kMaxCredentialBytes = 512;

// Details of a refused authentication (status 6).
inline constexpr int32_t kDetailUnknownUser = 1;
inline constexpr int32_t kDetailWrongPassword = 2;
inline constexpr int32_t kDetailUnknownToken = 3;

// The service's tokens and sessions, shared by every call.
class LoginSessions {
 public:
  // A new token (4 random bytes as a little-endian number) for `user`.
  uint32_t IssueToken(const std::string& user);
  // The user of a token, or empty.
  std::string TokenUser(uint32_t token) const;
  // A new session of `user`; never 0.
  uint32_t Open(const std::string& user);
  void Close(uint32_t session);
  std::size_t OpenSessions() const;

 private:
  uint32_t Random();  // under lock_

  mutable std::mutex lock_;
  std::random_device random_;
  std::map<uint32_t, std::string> tokens_;
  std::map<uint32_t, std::string> sessions_;
  uint32_t nextSession_ = 1;
};

struct LoginContext {
  const LoginConfig* config = nullptr;
  const ServerAccounts* accounts = nullptr;
  // What a server named "archive" in [servers] answers.
  std::string archiveHost;
  int32_t archivePort = 0;
  LoginSessions* sessions = nullptr;
  LogLevel logLevel = LogLevel::kInfo;
};

// Reads the header of the call's next request. kCallForOwner, or
// kCallHandled when the caller closed, fell silent or the call is stopped.
int32_t NextLoginRequest(QvCSCall* call, QvCSHeader* header);

// Reads the rest of the request and leaves the answer in the call's
// pending items. The call's sessionKey is its login session (0: none).
RequestOutcome HandleLoginRequest(const LoginContext& context, QvCSCall* call,
                                  const QvCSHeader& header);

// Serves the call's next request, with its log line (LogRequest). True
// when the call goes on.
bool ServeLoginRequest(const LoginContext& context, QvCSCall* call);

// Ends the call's login session; for a call that ends.
void EndLoginCall(const LoginContext& context, QvCSCall* call);

// Serves the call's requests until the peer closes, the call fails or
// `stopping` is set, one log line per request on standard error; its
// session ends with it.
void ServeLoginCall(const LoginContext& context, QvCSCall* call, const std::atomic<bool>& stopping);

}  // namespace qvcs::archive_server
