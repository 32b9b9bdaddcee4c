/*
 * Parses the posted JSON request with simdjson's on-demand parser, directly in the caller's padded
 * buffer. Parse walks the root object and hands "server" to ParseServer and "data" to ParseData
 * and ParseItem. Each "d" string's place in the body is recorded as a PendingText instead of being
 * copied. Only after the whole document has been checked are these texts base64-decoded over
 * themselves, so no byte the parser has yet to read is overwritten. ParseRelayRequest turns
 * allocation failures into kNoResources.
 */
#include "relay_request.h"

#include <simdjson.h>

#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "platform/byte_order.h"
#include "transport/base64.h"

namespace qvcs::relay {

// Exported so the code that allocates a body can leave this many spare bytes after it.
const std::size_t kBodyPadding = simdjson::SIMDJSON_PADDING;

namespace {

namespace od = simdjson::ondemand;

constexpr std::size_t kMaxTypeLength = 66;
constexpr std::size_t kMaxNameLength = 255;

// A data item's base64 text, located in the body; decoded once the whole
// body has been parsed.
struct PendingText {
  // An index into out->items rather than a pointer, because the vector may move its entries as
  // later items are pushed.
  std::size_t item;
  char* text;
  std::size_t length;
};

// The bytes a base64 text of `length` characters stands for when padding
// comes only at its very end. The decoder takes each "=" anywhere as a
// group one byte short, so a text padded in the middle decodes to fewer
// bytes than this: that is how such a text is told, without a pass of its
// own. Read before decoding: decoding overwrites the text.
std::size_t StrictDecodedLength(const char* text, std::size_t length) {
  std::size_t padding = 0;
  while (padding < 2 && padding < length && text[length - 1 - padding] == '=') ++padding;
  // Every 4 characters give 3 bytes, less the trailing padding: "AQ==" (4 characters, 2 of them
  // padding) gives 3 - 2 = 1 byte.
  return length / 4 * 3 - padding;
}

bool GetString(od::value& value, std::size_t maxLength, std::string* out) {
  std::string_view text;
  // get_string unescapes, so the limit applies to the unescaped length; the result is copied into
  // an owned string.
  if (value.get_string().get(text) != simdjson::SUCCESS || text.size() > maxLength) return false;
  out->assign(text);
  return true;
}

bool ParseServer(od::value& value, RelayRequest* out) {
  od::object server;
  if (value.get_object().get(server) != simdjson::SUCCESS) return false;
  bool type = false, name = false, port = false;
  for (auto member : server) {
    od::field field;
    std::string_view key;
    if (std::move(member).get(field) != simdjson::SUCCESS ||
        field.unescaped_key().get(key) != simdjson::SUCCESS) {
      return false;
    }
    if (key == "type") {
      if (type || !GetString(field.value(), kMaxTypeLength, &out->serverType)) return false;
      type = true;
    } else if (key == "name") {
      if (name || !GetString(field.value(), kMaxNameLength, &out->serverName)) return false;
      name = true;
    } else if (key == "port") {
      int64_t number = 0;
      if (port || field.value().get_int64().get(number) != simdjson::SUCCESS || number < 1 ||
          number > 65535) {
        return false;
      }
      out->port = static_cast<int32_t>(number);
      port = true;
    }
  }
  return type && name && port && !out->serverType.empty() && !out->serverName.empty();
}

// The text of a string value, left where it lies in `body`. A text with
// escapes is unescaped over its own place (never longer than the original).
bool LocateText(od::value& value, char* body, PendingText* pending) {
  std::string_view token = value.raw_json_token();
  // raw_json_token can include the white space after the token, which would hide the closing
  // quote.
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                            token.back() == '\r')) {
    token.remove_suffix(1);
  }
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return false;
  // The token's const pointer is turned back into a writable place through its offset in body,
  // which the parser iterates in place.
  char* text = body + (token.data() + 1 - body);
  std::size_t length = token.size() - 2;
  if (std::memchr(text, '\\', length) != nullptr) {
    std::string_view unescaped;
    if (value.get_string().get(unescaped) != simdjson::SUCCESS) return false;
    // Unescaping only shortens a text, so the result fits over the escaped one: "ab\/c" (6
    // characters) becomes "ab/c" (4).
    std::memmove(text, unescaped.data(), unescaped.size());
    length = unescaped.size();
  }
  pending->text = text;
  pending->length = length;
  return true;
}

bool ParseItem(od::value& value, char* body, RelayRequest* out, std::vector<PendingText>* texts) {
  od::object item;
  if (value.get_object().get(item) != simdjson::SUCCESS) return false;
  bool seen = false;
  for (auto member : item) {
    od::field field;
    std::string_view key;
    // seen refuses a second member, and returning it at the end refuses an empty object.
    if (seen || std::move(member).get(field) != simdjson::SUCCESS ||
        field.unescaped_key().get(key) != simdjson::SUCCESS) {
      return false;
    }
    seen = true;
    RequestItem entry;
    if (key == "i") {
      int64_t number = 0;
      // Accepts -2^31 to 2^32 - 1 and keeps the 32 bits, so -1 and 4294967295 both store
      // 0xFFFFFFFF.
      if (field.value().get_int64().get(number) != simdjson::SUCCESS || number < INT32_MIN ||
          number > int64_t{UINT32_MAX}) {
        return false;
      }
      entry.value = static_cast<uint32_t>(number);
    } else if (key == "d") {
      // items.size() before the push below is the index this entry will get; its bytes stay null
      // until Parse decodes them.
      PendingText pending{out->items.size(), nullptr, 0};
      if (!LocateText(field.value(), body, &pending)) return false;
      texts->push_back(pending);
      entry.isData = true;
    } else {
      return false;
    }
    out->items.push_back(entry);
  }
  return seen;
}

bool ParseData(od::value& value, char* body, RelayRequest* out, std::vector<PendingText>* texts) {
  od::array data;
  if (value.get_array().get(data) != simdjson::SUCCESS) return false;
  for (auto element : data) {
    od::value item;
    if (element.get(item) != simdjson::SUCCESS || !ParseItem(item, body, out, texts)) return false;
  }
  return true;
}

Outcome Parse(char* body, std::size_t length, RelayRequest* out) {
  od::parser parser;
  od::document document;
  // Passing the padded capacity lets the parser read the caller's buffer without copying it.
  const simdjson::error_code started =
      parser.iterate(body, length, length + kBodyPadding).get(document);
  if (started == simdjson::MEMALLOC) return Outcome::kNoResources;
  if (started != simdjson::SUCCESS) return Outcome::kBadBody;
  od::object root;
  if (document.get_object().get(root) != simdjson::SUCCESS) return Outcome::kBadBody;
  std::vector<PendingText> texts;
  bool server = false, data = false, response = false, id = false;
  for (auto member : root) {
    od::field field;
    std::string_view key;
    if (std::move(member).get(field) != simdjson::SUCCESS ||
        field.unescaped_key().get(key) != simdjson::SUCCESS) {
      return Outcome::kBadBody;
    }
    bool ok = true;
    if (key == "server") {
      // A repeated key fails through its flag; any other key at this level is ignored.
      ok = !server && ParseServer(field.value(), out);
      server = true;
    } else if (key == "data") {
      ok = !data && ParseData(field.value(), body, out, &texts);
      data = true;
    } else if (key == "response") {
      ok = !response && GetString(field.value(), length, &out->descriptor);
      response = true;
    } else if (key == "connectionId") {
      ok = !id && GetString(field.value(), length, &out->connectionId);
      id = true;
    }
    if (!ok) return Outcome::kBadBody;
  }
  // Nothing but white space may follow the object.
  const char* end = nullptr;
  // Success means a token remains after the root object, as in "{...} x"; at the end of the
  // document the location is an error.
  if (document.current_location().get(end) == simdjson::SUCCESS) return Outcome::kBadBody;
  if (!(server && data && response && id)) return Outcome::kBadBody;

  for (const PendingText& pending : texts) {
    RequestItem& item = out->items[pending.item];
    item.bytes = reinterpret_cast<uint8_t*>(pending.text);
    const std::size_t expected = StrictDecodedLength(pending.text, pending.length);
    // Decoded bytes are fewer than their characters, so writing them over their own text stays
    // inside it. A text padded early fails the count: "AQ==AAAA" expects 6 bytes but decodes to 1
    // + 3 = 4.
    if (Base64DecodeTo(pending.text, pending.length, item.bytes, &item.count) != 0 ||
        item.count != expected) {
      return Outcome::kBadBody;
    }
  }
  return Outcome::kOk;
}

}  // namespace

Outcome ParseRelayRequest(char* body, std::size_t length, RelayRequest* out) {
  try {
    // Allocation failures anywhere in parsing, whether in the parser or in the vectors and strings
    // it fills, become kNoResources; out may be partly filled.
    return Parse(body, length, out);
  } catch (const std::bad_alloc&) {
    return Outcome::kNoResources;
  }
}

int64_t RequestMessageId(const RelayRequest& request, bool loginService) {
  if (loginService) {
    if (request.items.empty() || request.items[0].isData) return -1;
    return static_cast<int32_t>(request.items[0].value);
  }
  if (request.items.size() < 2 || !request.items[1].isData || request.items[1].count < 4) return -1;
  // Bytes 01 00 00 00 are read as 1; data shorter than 4 bytes gives no id.
  return static_cast<int32_t>(LoadLE32(request.items[1].bytes));
}

}  // namespace qvcs::relay
