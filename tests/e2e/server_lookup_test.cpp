// sorvenel -a: the archive server found through the login service, with
// the relay and the archive server (serving the login service on a second
// port) as child processes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_services.h"
#include "transport/loopback_relay.h"

namespace {

class ServerLookupTest : public ArchiveServicesTest {
 protected:
  void SetUp() override {
    ArchiveServicesTest::SetUp();
    dir_.Write("server.ini",
               "[users]\nalice = secret\n"
               "[servers]\n"
               "Live:VeZevedod:Write = archive\n"
               "Test:VeZevedod:Read = archive\n"
               "Test:VeZevedod: = archive\n"
               "Test:VeZevedod:Write:2 = archive\n"
               "Void:VeZevedod:Write =\n");
    dir_.Write("doc.tag", "Title:Lookup\n");
    dir_.Write("doc.txt", "found through the login service\n");
  }

  void StartBoth() {
    StartServer({"--login-port", "0"});
    ASSERT_TRUE(server_->WaitForOutput(ChildProcess::kOut, "login service: listening on", kWait));
    const std::string out = server_->Output(ChildProcess::kOut);
    constexpr std::string_view kLine = "login service: listening on 127.0.0.1:";
    loginPort_ = std::atoi(out.c_str() + out.find(kLine) + kLine.size());
    ASSERT_NE(loginPort_, 0) << out;
    StartRelay();
    relayUrl_ = "http://127.0.0.1:" + std::to_string(relayPort_);
  }

  // A run whose -s and -o name the login service, with `lookup` for -a.
  ChildRun Lookup(const std::string& lookup, int loginPort, const std::string& relay) {
    const std::vector<std::string> argv = {
        SORVENEL_PATH, "-H",   relay,     "-s",    "127.0.0.1", "-o",     std::to_string(loginPort),
        "-a",          lookup, "-u",      "alice", "-p",        "secret", "-t",
        "doc.tag",     "-b",   "doc.txt", "-y",    "TXT"};
    ChildRun run = RunChild(
        argv, ChildProcess::EnvironmentWith({"SORVENEL_REGISTRY=" + dir_.File("absent.ini")}),
        dir_.path().string());
    EXPECT_TRUE(run.status.exited) << run.err;
    return run;
  }

  static constexpr std::chrono::seconds kWait{30};
  int loginPort_ = 0;
  std::string relayUrl_;
};

TEST_F(ServerLookupTest, EachFormOfTheLookupValueFindsTheArchiveServerAndTheDocumentIsStored) {
  StartBoth();
  const struct {
    std::string value;
    std::string asked;  // as the login service logs it
  } cases[] = {
      {"", "lookup of Live:VeZevedod:Write:"},
      {"Test:Read", "lookup of Test:VeZevedod:Read:"},
      {"Test:", "lookup of Test:VeZevedod::"},
      {"Test:Write:2", "lookup of Test:VeZevedod:Write:2:"},
  };
  for (const auto& c : cases) {
    const ChildRun run = Lookup(c.value, loginPort_, relayUrl_);
    EXPECT_EQ(run.status.code, 0) << c.value << "\n" << run.out << run.err;
    EXPECT_NE(ServerLog().find(c.asked + " 127.0.0.1:" + std::to_string(serverPort_)),
              std::string::npos)
        << c.value << "\n"
        << ServerLog();
  }
  // Four documents, each stored by the archive server the service named
  // (the run's own -o named the login service's port).
  const std::string log = ServerLog();
  std::size_t stored = 0;
  for (std::size_t at = log.find("message=3062"); at != std::string::npos;
       at = log.find("message=3062", at + 1)) {
    ++stored;
  }
  EXPECT_EQ(stored, 4u) << log;
}

TEST_F(ServerLookupTest, FailedLookupsEndWithExitCode5) {
  StartBoth();
  // An environment the service does not know.
  ChildRun run = Lookup("Nowhere:Write", loginPort_, relayUrl_);
  EXPECT_EQ(run.status.code, 5);
  EXPECT_NE(run.err.find("QvCSFindServer failed with 17"), std::string::npos) << run.err;
  // An answer without a host: the run goes on and cannot connect.
  run = Lookup("Void:Write", loginPort_, relayUrl_);
  EXPECT_EQ(run.status.code, 5);
  EXPECT_EQ(run.out, "Unable to connect to  [0]");
  // No login service behind the relay.
  run = Lookup("Test:Read", serverPort_ == 1 ? 2 : 1, relayUrl_);
  EXPECT_EQ(run.status.code, 5);
  EXPECT_NE(run.err.find("QvCSFindServer failed with 4"), std::string::npos) << run.err;
  EXPECT_EQ(ServerLog().find("message=3062"), std::string::npos);
}

TEST_F(ServerLookupTest, TheArchiveConnectionCarriesTheIdentifierTheLookupReceived) {
  LoopbackRelay relay;
  relay.Script([](const httplib::Request& request, httplib::Response& response) {
    response.status = 200;
    if (request.path == "/proxy") {
      // Status 0, lookup status 0, port 2001, the name "srv2".
      response.set_content(
          "{ \"connectionId\" : \"L1\", \"result\" : [ {\"i\" : 0}, {\"i\" : 0}, "
          "{\"i\" : 2001}, {\"i\" : 5}, {\"d\" : \"c3J2MgA=\"} ] }",
          "application/json");
    } else {
      response.set_content("{ \"connectionId\" : \"L1\", \"error\" : \"none\" }",
                           "application/json");
    }
  });
  const ChildRun run = Lookup("Test:Read", 31450, relay.Url());
  EXPECT_EQ(run.status.code, 5);
  const std::vector<LoopbackRelay::Request> requests = relay.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/proxy");
  EXPECT_NE(requests[0].body.find("\"connectionId\" : \"NewConection\""), std::string::npos);
  EXPECT_EQ(requests[1].path, "/archive");
  EXPECT_NE(requests[1].body.find("\"name\" : \"srv2\", \"port\" : 2001"), std::string::npos)
      << requests[1].body;
  EXPECT_NE(requests[1].body.find("\"connectionId\" : \"L1\""), std::string::npos);
}

}  // namespace
