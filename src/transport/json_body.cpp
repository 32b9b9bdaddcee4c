#include "transport/json_body.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstring>
#include <new>
#include <vector>

#include "app/logging/log.h"
#include "transport/base64.h"
#include "transport/connection_id.h"

namespace {

// The body is rendered twice by the same code: once to count its exact
// length, once to write it. The estimate that messages quote can fall short
// of the real length (by up to 5 bytes per data item and 1 per integer
// item), so the buffer is sized from the count whenever that is larger, and
// the writing pass can never run past it.
class Counter {
 public:
  // `inPlace`: the data item whose text's place in the body is wanted.
  explicit Counter(const std::vector<uint8_t>* inPlace = nullptr) : inPlace_(inPlace) {}
  void Text(std::string_view text) { length_ += text.size(); }
  void Integer(int32_t value) {
    char digits[16];
    length_ +=
        static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  }
  bool Base64(const std::vector<uint8_t>& bytes) {
    if (&bytes == inPlace_) inPlaceAt_ = length_;
    length_ += Base64EncodedLength(bytes.size());
    return true;
  }
  std::size_t length() const { return length_; }
  std::size_t inPlaceAt() const { return inPlaceAt_; }

 private:
  const std::vector<uint8_t>* inPlace_;
  std::size_t length_ = 0;
  std::size_t inPlaceAt_ = 0;
};

class Writer {
 public:
  // `inPlace`: a data item whose text, `inPlaceLength` characters, is
  // already in its place in the buffer.
  Writer(char* buffer, std::size_t size, const std::vector<uint8_t>* inPlace = nullptr,
         std::size_t inPlaceLength = 0)
      : begin_(buffer),
        out_(buffer),
        end_(buffer + size),
        inPlace_(inPlace),
        inPlaceLength_(inPlaceLength) {}
  void Text(std::string_view text) {
    std::memcpy(out_, text.data(), text.size());
    out_ += text.size();
  }
  void Integer(int32_t value) { out_ = std::to_chars(out_, end_, value).ptr; }
  bool Base64(const std::vector<uint8_t>& bytes) {
    if (&bytes == inPlace_) {
      out_ += inPlaceLength_;
      return true;
    }
    // An empty run still needs a real address: the encoder refuses none.
    static constexpr uint8_t kNoBytes[1] = {};
    const uint8_t* data = bytes.empty() ? kNoBytes : bytes.data();
    if (Base64Encode(out_, static_cast<std::size_t>(end_ - out_), data, bytes.size()) != 0) {
      return false;
    }
    out_ += Base64EncodedLength(bytes.size());
    return true;
  }
  // Terminates the text and gives its length.
  std::size_t Finish() {
    *out_ = '\0';
    return static_cast<std::size_t>(out_ - begin_);
  }

 private:
  char* begin_;
  char* out_;
  char* end_;
  const std::vector<uint8_t>* inPlace_;
  std::size_t inPlaceLength_;
};

template <typename Sink>
bool Render(Sink& sink, const Conversation& conversation, const char* serverType,
            const char* serverName, int32_t port, const char* descriptor) {
  sink.Text("{ \"server\" : { \"type\" : \"");
  sink.Text(serverType);
  sink.Text("\", \"name\" : \"");
  sink.Text(serverName);
  sink.Text("\", \"port\" : ");
  sink.Integer(port);
  sink.Text(" }, \"data\" : [");
  bool first = true;
  for (const ConversationItem& item : conversation) {
    if (!first) sink.Text(", ");
    first = false;
    if (item.data) {
      sink.Text("{\"d\" : \"");
      if (!sink.Base64(*item.data)) return false;
      sink.Text("\"}");
    } else {
      sink.Text("{\"i\" : ");
      sink.Integer(static_cast<int32_t>(item.value));
      sink.Text("}");
    }
  }
  sink.Text("], \"response\" : \"");
  sink.Text(descriptor);
  sink.Text("\" , \"connectionId\" : \"");
  sink.Text(ConnectionId());
  sink.Text("\" }");
  return true;
}

// The data item with the most bytes among those whose storage has room to
// spare (blocks from NewDataBlock), or none.
std::vector<uint8_t>* RoomiestDataItem(Conversation& conversation) {
  std::vector<uint8_t>* found = nullptr;
  for (ConversationItem& item : conversation) {
    if (!item.data || item.data->capacity() == item.data->size()) continue;
    if (found == nullptr || item.data->size() > found->size()) found = &*item.data;
  }
  return found;
}

}  // namespace

std::vector<uint8_t> NewDataBlock(std::size_t count) {
  std::vector<uint8_t> block;
  block.reserve(Base64EncodedLength(count) + kDataBlockBodyRoom);
  block.resize(count);
  return block;
}

std::optional<RequestBody> TakeJSONConversation(RelayChannel* channel, const char* serverType,
                                                const char* serverName, int32_t port,
                                                const char* descriptor) {
  if (channel == nullptr || serverType == nullptr || serverName == nullptr) return std::nullopt;
  if (descriptor == nullptr) descriptor = "";
  std::vector<uint8_t>* block = RoomiestDataItem(channel->conversation);
  if (block == nullptr) {
    return BuildJSONConversation(channel, serverType, serverName, port, descriptor);
  }
  Counter counter(block);
  Render(counter, channel->conversation, serverType, serverName, port, descriptor);
  const std::size_t size = counter.length() + 1;
  if (block->capacity() < size) {
    return BuildJSONConversation(channel, serverType, serverName, port, descriptor);
  }
  // The block's bytes become their own text at its place in the body, then
  // the rest of the body is written around it; the storage is large enough,
  // so nothing is reallocated.
  const std::size_t count = block->size();
  block->resize(size);
  Base64EncodeInPlace(block->data(), count, counter.inPlaceAt());
  Writer writer(reinterpret_cast<char*>(block->data()), size, block, Base64EncodedLength(count));
  if (!Render(writer, channel->conversation, serverType, serverName, port, descriptor)) {
    LogMessage(1, "Error converting data to Base64");
    return std::nullopt;
  }
  RequestBody body;
  body.length = writer.Finish();
  body.storage = std::move(*block);
  return body;
}

std::optional<RequestBody> BuildJSONConversation(const RelayChannel* channel,
                                                 const char* serverType, const char* serverName,
                                                 int32_t port, const char* descriptor) {
  if (channel == nullptr || serverType == nullptr || serverName == nullptr) return std::nullopt;
  if (descriptor == nullptr) descriptor = "";

  const int64_t estimate = ConversationSize(channel, descriptor);
  if (estimate == 0) {
    LogMessage(0, "Error calculating conversation size");
    return std::nullopt;
  }
  Counter counter;
  Render(counter, channel->conversation, serverType, serverName, port, descriptor);
  const std::size_t size = std::max(static_cast<std::size_t>(estimate), counter.length() + 1);

  RequestBody body;
  try {
    body.text = std::make_unique_for_overwrite<char[]>(size);
  } catch (const std::bad_alloc&) {
    LogMessage(1, "Unable to allocate %" PRId64 " bytes for JSON conversation", estimate);
    return std::nullopt;
  }
  Writer writer(body.text.get(), size);
  if (!Render(writer, channel->conversation, serverType, serverName, port, descriptor)) {
    LogMessage(1, "Error converting data to Base64");
    return std::nullopt;
  }
  body.length = writer.Finish();
  return body;
}
