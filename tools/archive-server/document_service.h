// The archive server's answers to the requests that store: BLOB uploads
// (4000), documents of a BLOB (3006), containers (4006), fast adds (3061)
// and universal adds (3062).
//
// Every payload is unscrambled as it came: uploads under the request's own
// key (ekey), entries under the key their key word names (the clients use
// kEntryKey). Sizes are checked before any payload byte is received: a
// BLOB or an entry against the server's upload limit, a tag or full-text
// file against kMaxTextBytes too. The bytes are received into a spool
// (payload_spool.h) in bounded pieces. With [validation] adds = yes, an
// add whose tag text the configured table refuses stores nothing and is
// answered as refused (status 4, error 0). With the refuse switch nothing
// is stored and the answer carries status 4 and the switch's error number;
// with the lock switch uploads are answered with lock status 5.
#pragma once

#include "archive_service.h"
#include "archive_store.h"
#include "server/server_call.h"

namespace qvcs::archive_server {

// The most members a container takes.
inline constexpr int32_t kMaxContainerMembers = 100000;
// The most bytes of a universal add's source part.
inline constexpr int32_t kMaxSourceField = 4096;

RequestOutcome AddBLOBAnswer(const ServiceContext& context, QvCSCall* call,
                             const QvCSHeader& header, const SessionRecord& session);
RequestOutcome AddDocumentForBLOBAnswer(const ServiceContext& context, QvCSCall* call,
                                        const QvCSHeader& header, const SessionRecord& session);
RequestOutcome CreateContainerAnswer(const ServiceContext& context, QvCSCall* call,
                                     const QvCSHeader& header, const SessionRecord& session);
RequestOutcome FastAddAnswer(const ServiceContext& context, QvCSCall* call,
                             const SessionRecord& session);
RequestOutcome UniversalAddAnswer(const ServiceContext& context, QvCSCall* call,
                                  const SessionRecord& session);

}  // namespace qvcs::archive_server
