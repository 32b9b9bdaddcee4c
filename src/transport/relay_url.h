// Where the relay is, and whether (and against which CAs) its certificate is
// verified.
//
// Archive channels post to the archive relay URL, composed at every connect:
// the relay base URL setting (option -H) without one trailing "/", followed
// by "/archive"; without a setting, the registry value HTTPProxyServerURL
// followed by "/archive" (read once, then cached). Without either the URL is
// empty and every exchange fails in the transfer.
//
// The login channel posts to the login relay URL: the built-in
// "http://localhost:3001/proxy", or the setting followed by "proxy" (with a
// "/" between unless the setting ends in one). The registry is not used for
// it.
//
// URLs live in process-wide buffers of 1024 bytes; a channel points at one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr std::size_t kRelayUrlCapacity = 1024;
inline constexpr const char* kArchiveRelayPath = "/archive";
inline constexpr char kDefaultLoginRelayURL[] = "http://localhost:3001/proxy";

// Sets the relay base URL (option -H); none or empty clears it. 0, or -1 for
// a setting whose archive URL would not fit its buffer (more than 1015
// characters, 1016 with a trailing "/"): nothing changes and
// "SetRelayBaseURL:relay URL of %zu characters does not fit the 1024-byte
// URL buffer" is logged.
int32_t SetRelayBaseURL(const char* setting);

// Composes the archive relay URL as described above and gives its buffer,
// which every archive channel points at.
const char* ComposeArchiveRelayURL();

// Derives the login relay URL from the setting; none or empty restores the
// built-in URL. 0, or -1 for a setting whose login URL would not fit (more
// than 1017 characters, 1018 with a trailing "/"): nothing changes and
// "SetLoginRelayURL:relay URL of %zu characters does not fit the 1024-byte
// URL buffer" is logged. A setting that SetRelayBaseURL takes always fits.
int32_t SetLoginRelayURL(const char* setting);

// The login relay URL's buffer, which the login channel points at.
const char* LoginRelayURL();

// The registry relay URL with `suffix` appended, from the cache when it is
// filled. A value that does not fit with the suffix is kept without it (the
// refused join is logged). The empty text when the value cannot be read.
const char* GetProxyServerURL(const char* suffix);

// Reads IsTrustedCertificate on every call: trusted only when the value can
// be read and begins with "1".
bool IsCertificateTrusted();

// The file of CA certificates (PEM) that verifies the relay's certificate,
// from the registry value TrustedCAFile on every call; nothing when the
// value cannot be read or is empty, and the system's store is used.
std::optional<std::string> TrustedCAFile();

// Back to the values at process start: no setting, the built-in login URL,
// empty archive URL and cache (used by tests).
void ResetRelayURLs();
