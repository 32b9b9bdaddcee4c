/*
 * Asks the login service where a server runs. It sends the environment, type and access as texts
 * and reads the status, port and name back in that order. It also splits a user's lookup value
 * into its environment and access parts.
 */
#include "login/server_lookup.h"

#include <cstring>

#include "login/login_client.h"
#include "protocol/wire.h"

std::optional<std::string> QvCSFindServer(const char* environment, const char* type,
                                          const char* access, int32_t* port) {
  StatusCode& status = loginClient.loginLastError;
  if (port == nullptr) {
    status = kStatusInvalidParameter;
    return std::nullopt;
  }
  status = beginLoginRequest(kFindServerMessage);
  if (status != kStatusOk) return std::nullopt;
  loginPutText(environment);
  loginPutText(type);
  loginPutText(access);
  status = loginExchangeForStatus("C0 I L D-1");
  if (status != kStatusOk) return std::nullopt;
  if (loginGetInt(port) != 4) {
    status = kStatusCommsError;
    return std::nullopt;
  }
  std::optional<std::string> name = loginGetText(&status);
  if (status != kStatusOk) return std::nullopt;
  // An absent name counts as success with an empty name, and the port that was read before it is
  // overwritten with 0.
  if (!name) {
    *port = 0;
    return std::string();
  }
  return name;
}

LookupTarget SplitLookupTarget(const char* value) {
  const char* colon = std::strchr(value, ':');
  if (colon == nullptr) return {kDefaultEnvironment, value};
  return {std::string(value, colon), colon + 1};
}
