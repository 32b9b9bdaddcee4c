// Stand-in for the machine-wide registry: an ini file of its own.
//
// The file is named by the environment variable SORVENEL_REGISTRY, else
// /etc/sorvenel/registry.ini. A key is a section "[key path]" (compared
// without regard to case, as registry keys are), a value a line
// "Name=value" inside it (name without regard to case; blanks around name
// and value are dropped; lines starting with ';' or '#' are comments).
//
// A value is read as a string into a buffer of `kRegistryValueCapacity`
// bytes: a missing file, key or value, or a value that does not fit with its
// terminator, cannot be read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

inline constexpr std::size_t kRegistryValueCapacity = 1024;

// The key under which the relay settings live.
inline constexpr const char* kRelayRegistryKey = "Software\\Corvane\\ReRover";

// The path of the registry file in use.
std::string RegistryFilePath();

// The value, or none when it cannot be read.
std::optional<std::string> ReadRegistryString(const char* key, const char* name);
