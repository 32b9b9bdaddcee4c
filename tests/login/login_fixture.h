// Shared by the login client's tests: a relay stand-in on a loopback port
// as the login relay URL, a login service set to "login1" port 31450, and
// the requests the stand-in received, taken apart.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/logging/settings.h"
#include "login/login_client.h"
#include "protocol/relay_fixture.h"
#include "transport/connection_id.h"
#include "transport/http_exchange.h"
#include "transport/loopback_relay.h"
#include "transport/relay_url.h"

// An integer item, and a text as loginPutText appends it.
inline BodyItem I(int64_t value) { return {false, value, ""}; }
inline BodyItem D(const std::string& bytes) {
  return {true, static_cast<int64_t>(bytes.size()), bytes};
}
inline std::vector<BodyItem> T(const std::string& text) {
  return {I(static_cast<int64_t>(text.size()) + 1), D(text + '\0')};
}

// Items in a row.
inline std::vector<BodyItem> Items(std::initializer_list<std::vector<BodyItem>> parts) {
  std::vector<BodyItem> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The header of a login-service request.
inline std::vector<BodyItem> Header(int32_t messageId) { return {I(messageId), I(0), I(0)}; }

inline bool operator==(const BodyItem& a, const BodyItem& b) {
  return a.isData == b.isData && a.value == b.value && a.bytes == b.bytes;
}

inline void PrintTo(const BodyItem& item, std::ostream* out) {
  if (item.isData) {
    *out << "data(" << ::testing::PrintToString(item.bytes) << ")";
  } else {
    *out << item.value;
  }
}

// The text of a member "name" : "text" of a request body.
inline std::string Member(const std::string& body, std::string_view name) {
  const std::string key = "\"" + std::string(name) + "\" : ";
  std::size_t at = body.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  if (body[at] == '"') {
    const std::size_t end = body.find('"', at + 1);
    return body.substr(at + 1, end - at - 1);
  }
  return body.substr(at, body.find_first_of(" ,}", at) - at);
}

struct SentRequest {
  std::string path;
  std::string type;
  std::string name;
  std::string port;
  std::string descriptor;
  std::string connectionId;
  std::vector<BodyItem> items;
};

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programName = "test";
    SetConnectionId(kNewConnectionId);
    ResetRelayURLs();
    ResetLoginClient();
    loginStatusDetail = 0;
    ASSERT_EQ(SetLoginRelayURL(relay_.Url().c_str()), 0);
    ASSERT_EQ(QvCSSetLoginServer("login1", "31450"), 1);
  }
  void TearDown() override {
    ResetLoginClient();
    loginStatusDetail = 0;
    ResetRelayURLs();
    SetConnectionId(kNewConnectionId);
    ResetProcessSettings();
  }

  // Every later request is answered with the values and then one data item.
  void Answer(const std::vector<int64_t>& values, const std::string& data = "") {
    relay_.Answer(200, AnswerOf(values, data));
  }

  std::vector<SentRequest> Sent() const {
    std::vector<SentRequest> sent;
    for (const LoopbackRelay::Request& request : relay_.requests()) {
      sent.push_back({request.path, Member(request.body, "type"), Member(request.body, "name"),
                      Member(request.body, "port"), Member(request.body, "response"),
                      Member(request.body, "connectionId"), BodyItems(request.body)});
    }
    return sent;
  }

  LoopbackRelay relay_;
};
