/*
 * Holds the process's single login client in loginClient and supplies the steps each login-service
 * request goes through. beginLoginRequest clears the channel and writes the header, the put
 * functions append items, and loginExchange posts them to the stored host and port. The get
 * functions then consume the reply values in order. Every primitive shares
 * loginClient.loginChannel and its reply position, so a request must finish its reads before the
 * next one begins. A failed put sets requestBroken, which the exchange checks before sending.
 */
#include "login/login_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>
#include <vector>

#include "login/authentication.h"
#include "platform/numeric.h"
#include "transport/http_exchange.h"
#include "transport/relay_url.h"

LoginClientState loginClient;

namespace {

// Empties the login channel and points it at the current login relay URL.
void FreshChannel() {
  loginClient.loginChannel = RelayChannel{};
  loginClient.loginChannel.url = LoginRelayURL();
}

// Refuses null, empty and over-long text: with kLoginTextMax at 255, a 255-character host passes
// and a 256-character one fails.
bool Acceptable(const char* text) {
  return text != nullptr && text[0] != '\0' && std::strlen(text) <= kLoginTextMax;
}

}  // namespace

void ResetLoginClient() { loginClient = LoginClientState{}; }

int32_t QvCSHTTPInit() { return HTTPGlobalInit(); }

void QvCSHTTPCleanup() { curl_global_cleanup(); }

int32_t QvCSSetLoginServer(const char* host, const char* port) {
  // Copies first: the caller may pass the stored texts themselves.
  std::string newHost = host != nullptr ? host : "";
  std::string newPort = port != nullptr ? port : "";
  // Runs before validation, so even a refused call drops the pending items and reply and rereads
  // the relay URL.
  FreshChannel();
  if (!Acceptable(host) || !Acceptable(port)) {
    // With the host empty, beginLoginRequest has nothing to set again and fails with not
    // connected; the port text stays as it was.
    loginClient.loginHost.clear();
    loginClient.loginServerSet = false;
    loginClient.loginLastError = kStatusInvalidParameter;
    return 0;
  }
  loginClient.loginHost = std::move(newHost);
  loginClient.loginPort = std::move(newPort);
  loginClient.loginServerSet = true;
  return 1;
}

void QvCSClearLoginServer() { loginClient.loginServerSet = false; }

StatusCode QvCSGetLastError() { return loginClient.loginLastError; }

int32_t QvCSGetStatusDetail() { return loginStatusDetail; }

StatusCode beginLoginRequest(int32_t messageId) {
  RelayChannel& channel = loginClient.loginChannel;
  ConversationClear(&channel);
  ReplyReset(&channel);
  loginClient.requestBroken = false;
  if (!loginClient.loginServerSet) {
    if (loginClient.loginHost.empty()) return kStatusNotConnected;
    // Reapplying the stored texts also replaces the whole channel, picking up the current relay
    // URL.
    QvCSSetLoginServer(loginClient.loginHost.c_str(), loginClient.loginPort.c_str());
  }
  if (messageId == kAuthenticationMessage) return appendAuthentication();
  loginPutInt(messageId);
  loginPutInt(kLoginRequestPadding);
  loginPutInt(kLoginRequestPadding);
  return kStatusOk;
}

StatusCode loginExchange(const char* descriptor) {
  RelayChannel& channel = loginClient.loginChannel;
  // A request that lost an item is dropped without posting, and the flag is cleared so the next
  // request starts unmarked.
  if (loginClient.requestBroken) {
    ConversationClear(&channel);
    loginClient.requestBroken = false;
    return kStatusInsufficientMemory;
  }
  // The port is parsed from its decimal text at every exchange, so a changed loginPort takes
  // effect on the next post.
  const int32_t port = Atoi32(loginClient.loginPort.c_str());
  const int32_t result =
      SendConversation(&channel, kLoginServerType, loginClient.loginHost.c_str(), port, descriptor);
  // A failed transfer is the comms error of the status numbers.
  return result < 0 ? kStatusCommsError : result;
}

int32_t loginPutInt(int32_t value) {
  // A null result means the item was not appended, and the marked request will not be posted. The
  // 4 is the item's byte size.
  if (ConversationAddInteger(&loginClient.loginChannel, value) == nullptr) {
    loginClient.requestBroken = true;
    return 0;
  }
  return 4;
}

int32_t loginPutBytes(const void* data, int32_t length) {
  std::vector<uint8_t> copy;
  try {
    // A negative length takes the same path as a failed allocation and marks the request broken.
    if (length < 0) throw std::bad_alloc();
    const auto* bytes = static_cast<const uint8_t*>(data);
    copy.assign(bytes, bytes + length);
  } catch (const std::bad_alloc&) {
    // Left out without a message of its own; the request is not posted.
    loginClient.requestBroken = true;
    return -1;
  }
  if (ConversationAddData(&loginClient.loginChannel, std::move(copy)) == nullptr) {
    loginClient.requestBroken = true;
    return -1;
  }
  return length;
}

StatusCode loginPutText(const char* text) {
  if (text == nullptr) return loginPutInt(0) == 4 ? kStatusOk : kStatusInsufficientMemory;
  // The length counts the terminating zero: "hi" goes out as the integer 3, then a 3-byte data
  // item.
  const auto length = static_cast<int32_t>(std::strlen(text) + 1);
  const bool appended = loginPutInt(length) == 4 && loginPutBytes(text, length) == length;
  return appended ? kStatusOk : kStatusInsufficientMemory;
}

int32_t loginPutTime() {
  // Keeps the low 32 bits of time_t through uint32_t, then carries them as the int32_t the item
  // takes.
  return loginPutInt(static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr))));
}

int32_t loginGetInt(int32_t* value) {
  uint32_t read = 0;
  if (ReplyReadInt(&loginClient.loginChannel, &read) != 4) return 0;
  *value = static_cast<int32_t>(read);
  return 4;
}

int32_t loginGetBytes(void* destination, int32_t n) {
  if (n < 0) return -1;
  if (n == 0) return 0;
  return ReplyReadData(&loginClient.loginChannel, static_cast<uint8_t*>(destination), n) == 0 ? n
                                                                                              : -1;
}

int64_t loginUnreadBytes() {
  const RelayChannel& channel = loginClient.loginChannel;
  return channel.replyLength - channel.replyPosition;
}

StatusCode loginSkip(int32_t n) {
  // Checked up front so that a short reply is discarded at once rather than partly consumed by the
  // loop.
  if (n > 0 && loginUnreadBytes() < n) {
    // Every unread byte belongs to the announced run.
    ReplyReset(&loginClient.loginChannel);
    return kStatusCommsError;
  }
  uint8_t scratch[1024];
  while (n > 0) {
    // Reads in chunks of the scratch size: n = 2500 reads 1024, 1024, then 452.
    const int32_t part = std::min<int32_t>(n, sizeof scratch);
    if (loginGetBytes(scratch, part) != part) return kStatusCommsError;
    n -= part;
  }
  return kStatusOk;
}

std::optional<std::string> loginGetText(StatusCode* status) {
  *status = kStatusOk;
  int32_t length = 0;
  if (loginGetInt(&length) != 4) {
    *status = kStatusCommsError;
    return std::nullopt;
  }
  // A zero or negative length marks an absent text, and none is returned with the status still ok.
  if (length <= 0) return std::nullopt;
  // Checked before anything is allocated: a length the reply does not hold
  // must not make the client ask for memory.
  if (loginUnreadBytes() < length) {
    *status = kStatusCommsError;
    return std::nullopt;
  }
  std::string text;
  try {
    text.resize(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    // Steps over the text's bytes so that later reads stay aligned with the reply.
    loginSkip(length);
    *status = kStatusInsufficientMemory;
    return std::nullopt;
  }
  loginGetBytes(text.data(), length);
  // Cuts at the first zero byte: a length of 3 holding "ab" and its zero yields "ab"; with no zero
  // byte all bytes are kept.
  text.resize(strnlen(text.data(), text.size()));
  return text;
}

StatusCode loginExchangeForStatus(const char* descriptor) {
  const StatusCode exchanged = loginExchange(descriptor);
  if (exchanged != kStatusOk) return exchanged;
  int32_t status = 0;
  return loginGetInt(&status) == 4 ? status : kStatusCommsError;
}

StatusCode loginExchangeForInteger(int32_t* value) {
  const StatusCode exchanged = loginExchange("I");
  if (exchanged != kStatusOk) return exchanged;
  return loginGetInt(value) == 4 ? kStatusOk : kStatusCommsError;
}
