// The relay reading whatever a client sends: a request head, a chunked body
// after it, the bytes after the head as a request body, and descriptors (the
// request's own, and the whole input as one).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "chunked_body.h"
#include "descriptor.h"
#include "http_head.h"
#include "relay_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t end = qvcs::relay::HeadEnd(bytes);
  qvcs::relay::HttpHead head;
  qvcs::relay::ParseHttpHead(bytes.substr(0, end), &head);

  const std::string_view rest = bytes.substr(end);
  qvcs::relay::ChunkedBody chunked;
  std::string decoded;
  std::size_t used = 0;
  chunked.Feed(rest.data(), rest.size(), &used, &decoded, 1 << 20);

  std::vector<char> body(rest.size() + qvcs::relay::kBodyPadding, '\0');
  std::memcpy(body.data(), rest.data(), rest.size());
  qvcs::relay::RelayRequest request;
  std::vector<qvcs::relay::DescriptorToken> tokens;
  if (qvcs::relay::ParseRelayRequest(body.data(), rest.size(), &request) ==
      qvcs::relay::Outcome::kOk) {
    qvcs::relay::ParseDescriptor(request.descriptor, &tokens);
  }
  qvcs::relay::ParseDescriptor(bytes, &tokens);
  return 0;
}
