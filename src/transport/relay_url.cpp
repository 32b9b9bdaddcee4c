/*
 * Holds the relay URLs in process-wide fixed buffers and builds them from the settings and the
 * registry. The setters check the composed length against kRelayUrlCapacity before storing
 * anything, so the composing code can copy without further bounds checks. The archive URL is
 * rebuilt on every ComposeArchiveRelayURL call, from the -H setting or else from the registry
 * value through GetProxyServerURL. The first successful registry read stays cached until
 * ResetRelayURLs. The login URL is composed once, when it is set, and the certificate settings are
 * read from the registry on every call.
 */
#include "transport/relay_url.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "app/logging/log.h"
#include "app/logging/strings.h"
#include "platform/registry.h"

namespace {

constexpr std::string_view kLoginRelayPath = "proxy";

using URLBuffer = std::array<char, kRelayUrlCapacity>;

constexpr URLBuffer DefaultLoginURL() {
  URLBuffer url{};
  // Copying sizeof bytes takes the terminating NUL along.
  std::copy_n(kDefaultLoginRelayURL, sizeof kDefaultLoginRelayURL, url.begin());
  return url;
}

std::string relayBaseURL;  // option -H; empty: none
URLBuffer archiveRelayURL{};
URLBuffer loginRelayURL = DefaultLoginURL();
URLBuffer proxyURLCache{};  // the registry value and its suffix

bool EndsInSlash(std::string_view url) { return !url.empty() && url.back() == '/'; }

// The setting without one trailing "/", then the archive path.
std::size_t ArchiveURLLength(std::string_view base) {
  return base.size() - (EndsInSlash(base) ? 1 : 0) + std::strlen(kArchiveRelayPath);
}

// The setting, a "/" unless it ends in one, then "proxy".
std::size_t LoginURLLength(std::string_view base) {
  return base.size() + (EndsInSlash(base) ? 0 : 1) + kLoginRelayPath.size();
}

int32_t RefuseLongSetting(const char* function, std::size_t length) {
  LogMessage(0, "%s:relay URL of %zu characters does not fit the %zu-byte URL buffer", function,
             length, kRelayUrlCapacity);
  return -1;
}

}  // namespace

int32_t SetRelayBaseURL(const char* setting) {
  const std::string_view base = setting == nullptr ? "" : setting;
  // The >= keeps one byte free for the terminating NUL; an empty setting skips the check and
  // clears the base.
  if (!base.empty() && ArchiveURLLength(base) >= kRelayUrlCapacity) {
    return RefuseLongSetting("SetRelayBaseURL", base.size());
  }
  relayBaseURL = base;
  return 0;
}

const char* ComposeArchiveRelayURL() {
  if (relayBaseURL.empty()) {
    std::strcpy(archiveRelayURL.data(), GetProxyServerURL(kArchiveRelayPath));
    return archiveRelayURL.data();
  }
  std::string_view base = relayBaseURL;
  if (EndsInSlash(base)) base.remove_suffix(1);
  // No bounds check is needed here, because SetRelayBaseURL refused any base whose result would
  // not fit.
  std::memcpy(archiveRelayURL.data(), base.data(), base.size());
  std::strcpy(archiveRelayURL.data() + base.size(), kArchiveRelayPath);
  return archiveRelayURL.data();
}

int32_t SetLoginRelayURL(const char* setting) {
  const std::string_view base = setting == nullptr ? "" : setting;
  if (base.empty()) {
    loginRelayURL = DefaultLoginURL();
    return 0;
  }
  if (LoginURLLength(base) >= kRelayUrlCapacity) {
    return RefuseLongSetting("SetLoginRelayURL", base.size());
  }
  char* out = std::copy(base.begin(), base.end(), loginRelayURL.data());
  if (!EndsInSlash(base)) *out++ = '/';
  out = std::copy(kLoginRelayPath.begin(), kLoginRelayPath.end(), out);
  *out = '\0';
  return 0;
}

const char* LoginRelayURL() { return loginRelayURL.data(); }

const char* GetProxyServerURL(const char* suffix) {
  // A filled cache is returned whatever the suffix, so the suffix of the first successful call
  // stays for every later call.
  if (proxyURLCache[0] != '\0') return proxyURLCache.data();
  const std::optional<std::string> value =
      ReadRegistryString(kRelayRegistryKey, "HTTPProxyServerURL");
  // An unreadable value leaves the cache empty, so the next call tries the registry again.
  if (!value) return proxyURLCache.data();
  // The registry gives at most kRegistryValueCapacity - 1 characters.
  static_assert(kRegistryValueCapacity <= kRelayUrlCapacity);
  std::memcpy(proxyURLCache.data(), value->c_str(), value->size() + 1);
  JoinStrings(proxyURLCache.data(), suffix, kRelayUrlCapacity);
  return proxyURLCache.data();
}

bool IsCertificateTrusted() {
  const std::optional<std::string> value =
      ReadRegistryString(kRelayRegistryKey, "IsTrustedCertificate");
  return value && !value->empty() && value->front() == '1';
}

std::optional<std::string> TrustedCAFile() {
  std::optional<std::string> value = ReadRegistryString(kRelayRegistryKey, "TrustedCAFile");
  if (value && value->empty()) value.reset();
  return value;
}

void ResetRelayURLs() {
  relayBaseURL.clear();
  archiveRelayURL[0] = '\0';
  loginRelayURL = DefaultLoginURL();
  proxyURLCache[0] = '\0';
}
