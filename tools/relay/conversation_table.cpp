/*
 * Holds conversations in a map by identifier under one mutex; those nobody leases are also listed,
 * least recently released first. Lease counts a lease under that mutex, then waits on the
 * conversation's serving mutex outside it. The lease's destructor calls Release, which lists the
 * conversation again or forgets it. Eviction and Sweep take only listed conversations, and every
 * conversation or link removed under the mutex is let go only after it is released.
 */
#include "conversation_table.h"

#include <new>
#include <vector>

#include "conversation_id.h"

namespace qvcs::relay {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

// Serving is unlocked first so a waiting exchange can go on; that exchange's lease was counted
// when it called Lease, so Release keeps the conversation off the idle list.
ConversationLease::~ConversationLease() {
  if (!conversation_) return;
  serving_.unlock();
  table_->Release(conversation_.get());
}

// Under the table mutex because Release reads the mark there; a later Lease of the same
// conversation clears it again.
void ConversationLease::Discard() {
  const std::lock_guard<std::mutex> lock(table_->mutex_);
  conversation_->discard = true;
}

ConversationTable::ConversationTable(int32_t maxConversations,
                                     std::chrono::milliseconds idleTimeout,
                                     std::chrono::milliseconds linkIdleTimeout)
    : maxConversations_(static_cast<std::size_t>(maxConversations)),
      idleTimeout_(idleTimeout),
      linkIdleTimeout_(linkIdleTimeout) {}

ConversationTable::~ConversationTable() = default;

Outcome ConversationTable::Lease(std::string_view id, ConversationLease* out) {
  std::shared_ptr<Conversation> conversation;
  std::shared_ptr<Conversation> evicted;  // closed outside the lock
  bool fresh = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (const auto found = conversations_.find(std::string(id)); found != conversations_.end()) {
      conversation = found->second;
    } else {
      // A full table drops the conversation released longest ago; with none unleased, there is no
      // room.
      if (conversations_.size() >= maxConversations_) {
        if (idle_.empty()) return Outcome::kBusy;
        Conversation* oldest = idle_.front();
        idle_.pop_front();
        const auto place = conversations_.find(oldest->id);
        evicted = std::move(place->second);
        conversations_.erase(place);
      }
      std::string freshId;
      do {
        if (!NewConversationId(&freshId)) return Outcome::kNoResources;
      } while (conversations_.count(freshId) != 0);
      try {
        conversation = std::make_shared<Conversation>();
        conversation->id = freshId;
        conversations_.emplace(freshId, conversation);
      } catch (const std::bad_alloc&) {
        return Outcome::kNoResources;
      }
      conversation->idlePlace = idle_.end();
      fresh = true;
    }
    // The first lease of a listed conversation unlists it; a fresh one was never listed. Counting
    // before waiting on serving keeps a concurrent Release from listing a conversation someone is
    // waiting for.
    if (conversation->leases++ == 0 && !fresh) idle_.erase(conversation->idlePlace);
    conversation->discard = false;
    conversation->lastUse = Clock::now();
  }
  // Waits for the current holder outside the table mutex, so other conversations are not held up.
  out->serving_ = std::unique_lock<std::mutex>(conversation->serving);
  out->table_ = this;
  out->conversation_ = std::move(conversation);
  out->fresh_ = fresh;
  return Outcome::kOk;
}

void ConversationTable::Release(Conversation* conversation) {
  std::shared_ptr<Conversation> forgotten;  // closed outside the lock
  const std::lock_guard<std::mutex> lock(mutex_);
  conversation->lastUse = Clock::now();
  if (--conversation->leases > 0) return;
  if (conversation->discard) {
    const auto place = conversations_.find(conversation->id);
    forgotten = std::move(place->second);
    conversations_.erase(place);
    return;
  }
  try {
    // Appended at the end, so the front stays the one released longest ago.
    conversation->idlePlace = idle_.insert(idle_.end(), conversation);
  } catch (const std::bad_alloc&) {
    // Not kept in the order of use: forgotten instead.
    const auto place = conversations_.find(conversation->id);
    forgotten = std::move(place->second);
    conversations_.erase(place);
  }
}

bool ConversationTable::Holds(std::string_view id) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return conversations_.count(std::string(id)) != 0;
}

void ConversationTable::Sweep() {
  // Closed outside the lock: closing sockets need not hold up requests.
  std::vector<std::shared_ptr<Conversation>> forgotten;
  std::vector<std::unique_ptr<ServerLink>> closed;
  const auto now = Clock::now();
  const std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = idle_.begin(); it != idle_.end();) {
    Conversation& conversation = **it;
    if (now - conversation.lastUse >= idleTimeout_) {
      const auto place = conversations_.find(conversation.id);
      forgotten.push_back(std::move(place->second));
      conversations_.erase(place);
      it = idle_.erase(it);
      continue;
    }
    for (auto link = conversation.links.begin(); link != conversation.links.end();) {
      // Only listed conversations are walked, so no exchange is using these links; one unused for
      // linkIdleTimeout, or whose IsQuiet is false, is closed.
      if (now - link->second->lastUse >= linkIdleTimeout_ || !link->second->IsQuiet()) {
        closed.push_back(std::move(link->second));
        link = conversation.links.erase(link);
      } else {
        ++link;
      }
    }
    ++it;
  }
}

std::size_t ConversationTable::Size() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return conversations_.size();
}

std::size_t ConversationTable::IdleLinks() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::size_t links = 0;
  for (const Conversation* conversation : idle_) links += conversation->links.size();
  return links;
}

}  // namespace qvcs::relay
