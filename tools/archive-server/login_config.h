// The login service's settings, from two sections of the server's config
// file (lines "name = value", as the other sections):
//
//   [login]
//   version = 7          the version the service tells (default 7)
//   policy = m8g3        the password policy text (default: none)
//
//   [servers]
//   Test:VeZevedod:Read = 127.0.0.1:3002   where a server runs
//   Live:VeZevedod:Write = archive          this server's own archive port
//   Void:VeZevedod:Write =                  an answer without a host
//
// A server's name is its environment, its server type and its access name,
// joined by colons; the access name is everything after the second colon
// (it may hold colons itself, or be empty). Names are compared exactly.
// The users who may authenticate are those of [users].
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qvcs::archive_server {

struct LoginServerAddress {
  bool archive = false;  // this server's archive listener
  std::string host;      // empty (with port 0): the answer names no host
  int32_t port = 0;
};

struct LoginConfig {
  int32_t version = 7;
  std::string policy;
  // Keyed by LoginServerKey.
  std::map<std::string, LoginServerAddress> servers;
};

// "environment:type:access".
std::string LoginServerKey(const std::string& environment, const std::string& type,
                           const std::string& access);

// Whether a config file section belongs to the login service.
bool IsLoginSection(const std::string& section);

// Takes one line of a login section. True, or false with what is wrong in
// `error`.
bool ReadLoginLine(const std::string& section, const std::string& name, const std::string& value,
                   LoginConfig* config, std::string* error);

}  // namespace qvcs::archive_server
