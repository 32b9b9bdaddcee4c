// The allow-list: its entries, and that a server outside it is never
// contacted.
#include "allow_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay_fixture.h"

namespace qvcs::relay {

namespace {

// Each entry goes into a fresh list. A bad entry must both return -1 and leave the list empty. The
// bad entries include an empty host, port 0 or 65536, a non-numeric port, an unclosed or trailing
// bracket, a bracketed name, a space, a slash and a second colon.
TEST(AllowList, ParsesEntriesAndRefusesMalformedOnes) {
  const std::string good[] = {"any",           "loopback",           "LOOPBACK:3001", "192.0.2.7",
                              "192.0.2.7:811", "2001:db8::7",        "[2001:db8::7]", "[::1]:811",
                              "archive.lan",   "Archive-1.lan:31450"};
  for (const std::string& entry : good) {
    AllowList list;
    EXPECT_EQ(AddAllowEntry(&list, entry), 0) << entry;
    EXPECT_EQ(list.entries.size(), 1u) << entry;
  }
  const std::string bad[] = {"",     ":811",   "host:",  "host:0", "host:65536", "host:x",
                             "[::1", "[::1]x", "[host]", "a b",    "a/b",        "host:811:1"};
  for (const std::string& entry : bad) {
    AllowList list;
    EXPECT_EQ(AddAllowEntry(&list, entry), -1) << entry;
    EXPECT_TRUE(list.entries.empty()) << entry;
  }
}

TEST(AllowList, AdmitsAddressesByKindNameAndPort) {
  // Builds a list from the entries and resolves one name and port against it. The outcome is
  // returned and the resolved addresses are dropped.
  const auto check = [](const std::vector<std::string>& entries, const std::string& name,
                        int32_t port) {
    AllowList list;
    for (const std::string& entry : entries) EXPECT_EQ(AddAllowEntry(&list, entry), 0);
    std::vector<ServerAddress> addresses;
    return ResolveAllowedServer(list, name, port, &addresses);
  };
  // "loopback" covers any 127.x address, ::1 and localhost. A port on an entry must equal the
  // requested port.
  EXPECT_EQ(check({"loopback"}, "127.0.0.1", 811), Outcome::kOk);
  EXPECT_EQ(check({"loopback"}, "127.9.9.9", 811), Outcome::kOk);
  EXPECT_EQ(check({"loopback"}, "::1", 811), Outcome::kOk);
  EXPECT_EQ(check({"loopback"}, "localhost", 811), Outcome::kOk);
  EXPECT_EQ(check({"loopback"}, "192.0.2.7", 811), Outcome::kNotAllowed);
  EXPECT_EQ(check({"loopback:812"}, "127.0.0.1", 811), Outcome::kNotAllowed);
  EXPECT_EQ(check({"192.0.2.7"}, "192.0.2.7", 811), Outcome::kOk);
  EXPECT_EQ(check({"192.0.2.7:811"}, "192.0.2.8", 811), Outcome::kNotAllowed);
  EXPECT_EQ(check({"[::1]:811"}, "::1", 811), Outcome::kOk);
  // An IPv6 entry does not admit an IPv4 address of the same machine.
  EXPECT_EQ(check({"::1"}, "127.0.0.1", 811), Outcome::kNotAllowed);
  EXPECT_EQ(check({"any"}, "192.0.2.7", 811), Outcome::kOk);
  // Host names in entries compare without regard to case.
  EXPECT_EQ(check({"LocalHost"}, "localhost", 811), Outcome::kOk);
  EXPECT_EQ(check({"localhost:812"}, "localhost", 811), Outcome::kNotAllowed);
  // A name no entry names is not even looked up when only names are listed.
  EXPECT_EQ(check({"archive.lan"}, "other.lan", 811), Outcome::kNotAllowed);
}

TEST(AllowList, ServerOutsideTheListIsRefusedWithoutAConnection) {
  // The server answers one 12-byte request with a two-value reply, then waits for the peer to
  // close.
  ScriptedServer server([](PeerSide& side) {
    if (side.Read(12)) side.Write(ReplyBytes().U32(2).U32(0).bytes);
    side.WaitForClose();
  });
  RelayConfig refusing = InProcessRelay::TestConfig();
  refusing.allow.entries.clear();
  // The closed relay lists only the port after the server's, so the server itself lies outside its
  // list.
  ASSERT_EQ(AddAllowEntry(&refusing.allow, "127.0.0.1:" + std::to_string(server.port() + 1)), 0);
  InProcessRelay closed(refusing);
  InProcessRelay open;
  const std::vector<Item> request = {Int(1), Int(0), Int(0)};

  const Answer refused = Exchange(closed.port(), {.port = server.port()}, request, "H");
  // The refusal comes back as status 403 with the error text in the answer.
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.rest, ErrorOf("server not allowed"));
  // The refused request made no connection: the allowed one is the first.
  EXPECT_EQ(Exchange(open.port(), {.port = server.port()}, request, "H").status, 200);
  // A single accepted connection shows that the refused exchange never reached the server.
  EXPECT_EQ(server.accepted(), 1);
}

}  // namespace

}  // namespace qvcs::relay
