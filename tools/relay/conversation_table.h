// The relay's conversations: who is talking to which servers.
//
// A conversation is named by its identifier and holds at most one TCP
// connection per server (type, name, port), opened when a request needs it
// and kept for the requests that follow, so a server sees one client's
// requests on one connection, as it would without the relay. Its requests
// are served one at a time, in the order they acquire it; different
// conversations run in parallel.
//
// "NewConection", and any identifier the table does not hold (never issued,
// or forgotten), gets a new conversation with a fresh identifier: a client
// can only ever continue a conversation it was given, never pick or guess
// its way into another's.
//
// Nothing a conversation holds outlives its use for long: Sweep closes a
// connection unused for the link idle time or closed by its server, and
// forgets a conversation unused for the idle time. A conversation without
// connections costs a little memory and no descriptor. When the table is
// full, a new conversation takes the place of the one unused for longest
// (never one that is being served); only when every conversation is in
// use is there no room.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <list>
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
  // Used only by the holder of `serving`, or by the table when nobody holds
  // a lease.
  std::map<ServerKey, std::unique_ptr<ServerLink>> links;
  // Guarded by the table's mutex.
  int32_t leases = 0;
  bool discard = false;  // forget it once its last lease ends
  std::chrono::steady_clock::time_point lastUse;
  std::list<Conversation*>::iterator idlePlace;  // valid while leases == 0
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

  // Whether this lease created the conversation.
  bool fresh() const { return fresh_; }

  // The conversation is forgotten when the lease ends (unless another
  // exchange holds it then): for a new one that never reached a server.
  void Discard();

 private:
  friend class ConversationTable;
  ConversationTable* table_ = nullptr;
  std::shared_ptr<Conversation> conversation_;
  std::unique_lock<std::mutex> serving_;
  bool fresh_ = false;
};

class ConversationTable {
 public:
  ConversationTable(int32_t maxConversations, std::chrono::milliseconds idleTimeout,
                    std::chrono::milliseconds linkIdleTimeout);
  ~ConversationTable();

  // Waits for the conversation `id` (or a new one, see above) to be free
  // and leases it. kOk; kBusy when a new one is needed and every
  // conversation is in use; kNoResources when no identifier can be drawn.
  Outcome Lease(std::string_view id, ConversationLease* out);

  // Whether `id` names a conversation the table holds.
  bool Holds(std::string_view id);

  // Closes idle and server-closed connections of conversations nobody
  // leases, and forgets conversations idle for the idle time.
  void Sweep();

  std::size_t Size();

  // Server connections held by conversations nobody leases.
  std::size_t IdleLinks();

 private:
  friend class ConversationLease;
  void Release(Conversation* conversation);

  const std::size_t maxConversations_;
  const std::chrono::milliseconds idleTimeout_;
  const std::chrono::milliseconds linkIdleTimeout_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Conversation>> conversations_;
  // Conversations nobody leases, least recently used first.
  std::list<Conversation*> idle_;
};

}  // namespace qvcs::relay
