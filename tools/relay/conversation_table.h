// The relay's conversations: who is talking to which servers.
//
// A conversation is named by its identifier and holds one TCP connection
// per server (type, name, port) it has talked to, opened on first use and
// kept for its later requests, so a server sees one client's requests on
// one connection, as it would without the relay. Its requests are served
// one at a time, in the order they acquire it; different conversations run
// in parallel.
//
// "NewConection", and any identifier the table does not hold (never issued,
// or forgotten after the idle timeout), gets a new conversation with a fresh
// identifier: a client can only ever continue a conversation it was given,
// never pick or guess its way into another's. A connection unused for the
// idle timeout, or closed by its server, is closed by Sweep; a conversation
// unused for the idle timeout is forgotten with its connections.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "outcome.h"
#include "server_link.h"

namespace qvcs::relay {

struct ServerKey {
  std::string type;
  std::string name;
  int32_t port = 0;
  auto operator<=>(const ServerKey&) const = default;
};

struct Conversation {
  std::string id;
  std::mutex serving;  // held for a whole exchange
  // Used only by the holder of `serving`, or by Sweep when nobody holds a
  // lease.
  std::map<ServerKey, std::unique_ptr<ServerLink>> links;
  // Guarded by the table's mutex.
  int32_t leases = 0;
  std::chrono::steady_clock::time_point lastUse;
};

class ConversationTable;

// One exchange's hold on a conversation: while it lives, nobody else serves
// a request of that conversation, and the conversation is not forgotten.
class ConversationLease {
 public:
  ConversationLease() = default;
  ConversationLease(const ConversationLease&) = delete;
  ConversationLease& operator=(const ConversationLease&) = delete;
  ~ConversationLease();

  Conversation* get() const { return conversation_.get(); }
  Conversation* operator->() const { return conversation_.get(); }

 private:
  friend class ConversationTable;
  ConversationTable* table_ = nullptr;
  std::shared_ptr<Conversation> conversation_;
  std::unique_lock<std::mutex> serving_;
};

class ConversationTable {
 public:
  ConversationTable(int32_t maxConversations, std::chrono::milliseconds idleTimeout);
  ~ConversationTable();

  // Waits for the conversation `id` (or a new one, see above) to be free
  // and leases it. kOk; kBusy when a new one is needed and the table is
  // full; kNoResources when no identifier can be drawn.
  Outcome Lease(std::string_view id, ConversationLease* out);

  // Whether `id` names a conversation the table holds.
  bool Holds(std::string_view id);

  // Closes idle and server-closed connections of conversations nobody
  // leases, and forgets conversations idle for the timeout.
  void Sweep();

  std::size_t Size();

 private:
  friend class ConversationLease;
  void Release(Conversation* conversation);

  const std::size_t maxConversations_;
  const std::chrono::milliseconds idleTimeout_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Conversation>> conversations_;
};

}  // namespace qvcs::relay
