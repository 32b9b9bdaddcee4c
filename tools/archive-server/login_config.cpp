/*
 * Reads the [login] and [servers] settings into a LoginConfig: a server line is named
 * ENVIRONMENT:TYPE:ACCESS, the form LoginServerKey builds, and its value is HOST:PORT, the word
 * archive, or nothing; [login] takes only version and policy.
 */
#include "login_config.h"

#include "platform/quantity.h"

namespace qvcs::archive_server {

namespace {

constexpr char kArchiveAddress[] = "archive";

bool ReadAddress(const std::string& value, LoginServerAddress* address, std::string* error) {
  *address = LoginServerAddress{};
  // An empty value leaves the address at its defaults, naming no server.
  if (value.empty()) return true;
  if (value == kArchiveAddress) {
    address->archive = true;
    return true;
  }
  // The last colon splits off the port, so "[::1]:8080" gives host "[::1]" and port 8080, and a
  // value starting with a colon is refused.
  const std::size_t colon = value.rfind(':');
  int64_t port = 0;
  if (colon == std::string::npos || colon == 0 ||
      !ParseNumber(std::string_view(value).substr(colon + 1), 1, 65535, &port)) {
    *error = "a server is HOST:PORT, \"archive\", or nothing";
    return false;
  }
  std::string host = value.substr(0, colon);
  // Brackets around a host are dropped, "[::1]" becoming "::1"; "[]" is too short and stays as it
  // is.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  address->host = host;
  address->port = static_cast<int32_t>(port);
  return true;
}

}  // namespace

std::string LoginServerKey(const std::string& environment, const std::string& type,
                           const std::string& access) {
  return environment + ":" + type + ":" + access;
}

bool IsLoginSection(const std::string& section) {
  return section == "login" || section == "servers";
}

bool ReadLoginLine(const std::string& section, const std::string& name, const std::string& value,
                   LoginConfig* config, std::string* error) {
  if (section == "servers") {
    const std::size_t first = name.find(':');
    // At least two colons are needed; a name that repeats replaces the earlier address.
    if (first == std::string::npos || name.find(':', first + 1) == std::string::npos) {
      *error = "a server is named ENVIRONMENT:TYPE:ACCESS";
      return false;
    }
    return ReadAddress(value, &config->servers[name], error);
  }
  if (name == "version") {
    int64_t version = 0;
    // The range 1 to INT32_MAX keeps the version within int32_t for the cast below.
    if (!ParseNumber(value, 1, INT32_MAX, &version)) {
      *error = "the version is a positive number";
      return false;
    }
    config->version = static_cast<int32_t>(version);
    return true;
  }
  if (name == "policy") {
    config->policy = value;
    return true;
  }
  *error = "unknown login setting " + name;
  return false;
}

}  // namespace qvcs::archive_server
