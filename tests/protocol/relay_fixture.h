// Shared by the connection's and the archive requests' tests: a relay
// stand-in on a loopback port, the relay URL pointed at it, and helpers to
// script its answers and take its requests apart.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/logging/settings.h"
#include "platform/byte_order.h"
#include "protocol/connection.h"
#include "support/capture.h"
#include "transport/base64.h"
#include "transport/connection_id.h"
#include "transport/loopback_relay.h"
#include "transport/relay_url.h"

// One item of a request body: an integer, or a byte run.
struct BodyItem {
  bool isData = false;
  int64_t value = 0;
  std::string bytes;
};

// The items of a request body, in order.
inline std::vector<BodyItem> BodyItems(const std::string& body) {
  std::vector<BodyItem> items;
  static constexpr std::string_view kInteger = "{\"i\" : ";
  static constexpr std::string_view kData = "{\"d\" : \"";
  for (std::size_t at = body.find('{', 1); at != std::string::npos; at = body.find('{', at + 1)) {
    const std::string_view rest = std::string_view(body).substr(at);
    if (rest.starts_with(kInteger)) {
      items.push_back({false, std::stoll(std::string(rest.substr(kInteger.size()))), ""});
    } else if (rest.starts_with(kData)) {
      const std::size_t end = rest.find('"', kData.size());
      std::string text(rest.substr(kData.size(), end - kData.size()));
      std::size_t count = 0;
      EXPECT_EQ(Base64Decode(text.data(), &count), 0);
      items.push_back({true, static_cast<int64_t>(count), text.substr(0, count)});
    }
  }
  return items;
}

// The 8 bytes of a header item.
inline std::string HeaderBytes(int32_t first, int32_t second) {
  std::string bytes(8, '\0');
  StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(first));
  StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()) + 4, static_cast<uint32_t>(second));
  return bytes;
}

// An answer of the relay carrying `values` as "i" items and then `data` as
// one "d" item (when not empty).
inline std::string AnswerOf(const std::vector<int64_t>& values, const std::string& data = "") {
  std::string answer = "{ \"connectionId\" : \"c1\", \"result\" : [";
  for (std::size_t i = 0; i < values.size(); ++i) {
    answer += (i > 0 ? ", " : " ") + std::string("{\"i\" : ") + std::to_string(values[i]) + "}";
  }
  if (!data.empty()) {
    std::string text(Base64EncodedLength(data.size()) + 1, '\0');
    Base64Encode(text.data(), text.size(), reinterpret_cast<const uint8_t*>(data.data()),
                 data.size());
    text.resize(text.size() - 1);
    answer += std::string(values.empty() ? " " : ", ") + "{\"d\" : \"" + text + "\"}";
  }
  return answer + " ] }";
}

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programName = "test";
    SetConnectionId(kNewConnectionId);
    ResetRelayURLs();
    ASSERT_EQ(SetRelayBaseURL(relay_.Url().c_str()), 0);
  }
  void TearDown() override {
    ResetRelayURLs();
    SetConnectionId(kNewConnectionId);
    ResetProcessSettings();
  }

  // A connection at protocol `level`, opened against the stand-in; the
  // connect request is forgotten.
  std::unique_ptr<QvCSConnection> Connected(int32_t level) {
    relay_.Answer(200, AnswerOf({level, 1}));
    std::unique_ptr<QvCSConnection> connection = QvCSConnect("srv1", 811);
    EXPECT_TRUE(connection);
    seen_ = relay_.requests().size();
    return connection;
  }

  // The requests the stand-in received since Connected.
  std::vector<LoopbackRelay::Request> Requests() const {
    std::vector<LoopbackRelay::Request> all = relay_.requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end()};
  }

  LoopbackRelay relay_;
  std::size_t seen_ = 0;
};
