#include "conversation_table.h"

#include <new>
#include <vector>

#include "conversation_id.h"

namespace qvcs::relay {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

ConversationLease::~ConversationLease() {
  if (!conversation_) return;
  serving_.unlock();
  table_->Release(conversation_.get());
}

ConversationTable::ConversationTable(int32_t maxConversations,
                                     std::chrono::milliseconds idleTimeout)
    : maxConversations_(static_cast<std::size_t>(maxConversations)), idleTimeout_(idleTimeout) {}

ConversationTable::~ConversationTable() = default;

Outcome ConversationTable::Lease(std::string_view id, ConversationLease* out) {
  std::shared_ptr<Conversation> conversation;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (const auto found = conversations_.find(std::string(id)); found != conversations_.end()) {
      conversation = found->second;
    } else {
      if (conversations_.size() >= maxConversations_) return Outcome::kBusy;
      std::string fresh;
      do {
        if (!NewConversationId(&fresh)) return Outcome::kNoResources;
      } while (conversations_.count(fresh) != 0);
      try {
        conversation = std::make_shared<Conversation>();
        conversation->id = fresh;
        conversations_.emplace(fresh, conversation);
      } catch (const std::bad_alloc&) {
        return Outcome::kNoResources;
      }
    }
    ++conversation->leases;
    conversation->lastUse = Clock::now();
  }
  out->serving_ = std::unique_lock<std::mutex>(conversation->serving);
  out->table_ = this;
  out->conversation_ = std::move(conversation);
  return Outcome::kOk;
}

void ConversationTable::Release(Conversation* conversation) {
  const std::lock_guard<std::mutex> lock(mutex_);
  --conversation->leases;
  conversation->lastUse = Clock::now();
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
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = conversations_.begin(); it != conversations_.end();) {
      Conversation& conversation = *it->second;
      if (conversation.leases > 0) {
        ++it;
        continue;
      }
      if (now - conversation.lastUse >= idleTimeout_) {
        forgotten.push_back(std::move(it->second));
        it = conversations_.erase(it);
        continue;
      }
      for (auto link = conversation.links.begin(); link != conversation.links.end();) {
        if (now - link->second->lastUse >= idleTimeout_ || !link->second->IsQuiet()) {
          closed.push_back(std::move(link->second));
          link = conversation.links.erase(link);
        } else {
          ++link;
        }
      }
      ++it;
    }
  }
}

std::size_t ConversationTable::Size() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return conversations_.size();
}

}  // namespace qvcs::relay
