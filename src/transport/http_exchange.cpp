#include "transport/http_exchange.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "app/logging/log.h"
#include "protocol/status_text.h"
#include "protocol/wire.h"
#include "transport/answer_parser.h"
#include "transport/exchange_limits.h"
#include "transport/json_body.h"
#include "transport/progress_meter.h"
#include "transport/relay_url.h"

int32_t loginStatusDetail = 0;

namespace {

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using Answer = std::optional<std::string>;

// libcurl's progress callback: moves the meter on.
int ShowProgress(void* meter, curl_off_t /*downloadTotal*/, curl_off_t /*downloaded*/,
                 curl_off_t /*uploadTotal*/, curl_off_t uploaded) {
  static_cast<qvcs::ProgressMeter*>(meter)->Update(static_cast<int64_t>(uploaded));
  return 0;
}

// Notes why an exchange failed, naming the relay: the transfer (libcurl's
// detailed words when it gave any), an HTTP status other than 200, and the
// relay's failure text.
void NoteExchangeFailure(const RelayChannel& channel, CURLcode performed, const char* curlError) {
  const char* url = channel.url.c_str();
  const char* sep = channel.relayError.empty() ? "" : ": ";
  if (performed != CURLE_OK) {
    NoteFailure("relay %s: %s%s%s", url,
                curlError[0] != '\0' ? curlError : curl_easy_strerror(performed), sep,
                channel.relayError.c_str());
  } else if (channel.httpStatus != 200) {
    NoteFailure("relay %s answered HTTP %ld%s%s", url, channel.httpStatus, sep,
                channel.relayError.c_str());
  } else if (!channel.relayError.empty()) {
    NoteFailure("relay %s: %s", url, channel.relayError.c_str());
  }
}

}  // namespace

int32_t SendConversation(RelayChannel* channel, const char* serverType, const char* serverName,
                         int32_t port, const char* descriptor) {
  if (channel == nullptr || serverType == nullptr || serverName == nullptr) return 2;
  const bool loginService = strcasecmp(serverType, kLoginServerType) == 0;
  const int64_t messageId = channel->conversation.empty() ? 0 : channel->conversation.front().value;

  std::optional<RequestBody> body =
      TakeJSONConversation(channel, serverType, serverName, port, descriptor);
  if (!body) {
    ConversationClear(channel);
    return 1;
  }
  const int32_t sent = HTTPSendMessage(channel, body->view());
  // The body and the request's own bytes go at once: an upload holds its
  // file and its body only for the time of the post.
  body.reset();
  ConversationClear(channel);
  if (sent != 0) return sent;
  if (!loginService) return 0;

  uint32_t status = 0;
  if (ReplyReadInt(channel, &status) != 4) return kStatusCommsError;
  const auto result = static_cast<int32_t>(status);
  if (messageId == kAuthenticationMessage && result != kStatusOk && result != kStatusCommsError) {
    uint32_t detail = 0;
    if (ReplyReadInt(channel, &detail) != 4) return kStatusCommsError;
    loginStatusDetail = static_cast<int32_t>(detail);
  }
  return result;
}

int32_t HTTPSendMessage(RelayChannel* channel, std::string_view body) {
  if (channel == nullptr) return -1;
  channel->httpStatus = 0;
  channel->relayError.clear();
  std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
  if (!handle) {
    LogMessage(1, "HTTPSendMessage:Error creating curl handle");
    NoteFailure("no HTTP handle for the relay %s", channel->url.c_str());
    return -1;
  }
  Answer answer;
  // Declared after the handle, so it is freed first.
  std::unique_ptr<curl_slist, HeaderListFree> headers;
  qvcs::ProgressMeter meter(static_cast<int64_t>(body.size()));
  char curlError[CURL_ERROR_SIZE] = {};

  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_URL, channel->url.c_str());
  headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
  if (!IsCertificateTrusted()) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  } else if (const std::optional<std::string> caFile = TrustedCAFile()) {
    // Copied by the handle: the string may go before the transfer.
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile->c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, HTTPWriteCallback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  // No exchange may hang: a relay that cannot be reached, or that stops
  // moving bytes either way, ends the exchange in bounded time.
  const qvcs::ExchangeLimits& limits = qvcs::CurrentExchangeLimits();
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connectSeconds));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stallSeconds));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
  if (meter.active()) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ShowProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &meter);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode performed = curl_easy_perform(curl);
  channel->lastResult = performed;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &channel->httpStatus);
  int32_t result = 0;
  if (performed != CURLE_OK) {
    LogMessage(1, "curl_easy_perform() failed: %s", curl_easy_strerror(performed));
    // Which check the relay's certificate failed (its name, its issuer) is
    // only in the handle's own text.
    if (performed == CURLE_PEER_FAILED_VERIFICATION) {
      LogMessage(1, "HTTPSendMessage:relay certificate refused: %s",
                 curlError[0] != '\0' ? curlError : "not verified");
    }
    result = -1;
  }
  if (answer) ConvertJSONResponseToBuffer(channel, std::move(answer));
  NoteExchangeFailure(*channel, performed, curlError);
  return result;
}

std::size_t HTTPWriteCallback(char* data, std::size_t size, std::size_t count, void* answer) {
  auto* text = static_cast<Answer*>(answer);
  const std::size_t n = size * count;
  try {
    if (!*text) text->emplace();
    (*text)->append(data, n);
    return n;
  } catch (const std::bad_alloc&) {
    text->reset();
    LogMessage(1, "Unable to allocate %zu bytes for callback buffer", n + 1);
    return 0;
  }
}

int32_t HTTPGlobalInit() {
  const CURLcode initialised = curl_global_init(CURL_GLOBAL_ALL);
  if (initialised != CURLE_OK) {
    LogMessage(0, "curl_global_init() failed: %s\n", curl_easy_strerror(initialised));
    return -1;
  }
  return 0;
}
