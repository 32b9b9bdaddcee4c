/*
 * Answers the storing requests: it parses each request's words, checks every size before any
 * payload byte is received, and hands the bytes to the store as ByteRuns taken from a
 * PayloadSpool. Uploads share ReadUpload and AnswerUploadHead. Fast and universal adds share
 * AnswerAdd, which checks the refuse switch, then the tag table, then stores BLOBs and document in
 * one AddDocument call. Each answer begins with a logged-on header, and the pair after it carries
 * the status and, on success, the handle.
 */
#include "document_service.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lookup_service.h"
#include "payload_spool.h"
#include "platform/numeric.h"
#include "protocol/entry_layout.h"
#include "protocol/wire.h"
#include "request_reading.h"
#include "server/server_replies.h"

namespace qvcs::archive_server {

namespace {

// A byte count the server takes: 0 to the upload limit; for a text the
// store keeps in a document's row, also at most kMaxTextBytes.
bool SizeTaken(const ServiceContext& context, int64_t size) {
  // Sizes arrive as signed words, so a negative count is refused here before the spool sees it.
  return size >= 0 && size <= context.config->maxUpload;
}
bool TextTaken(const ServiceContext& context, int64_t size) {
  return SizeTaken(context, size) && size <= kMaxTextBytes;
}

std::string Handle(uint32_t handle) { return std::to_string(handle); }

// Whether the server's table refuses the document's tag text (only with
// adds = yes in [validation]).
bool TagsRefused(const ServiceContext& context, const DocumentRecord& document) {
  const ServerAccounts& accounts = context.config->accounts;
  if (!accounts.checkAdds || !accounts.tagTable || !document.tag) return false;
  const auto* chars = reinterpret_cast<const char*>(document.tag->data);
  const auto size = static_cast<std::size_t>(document.tag->size);
  // The tag text is checked up to its first NUL or its size, whichever comes first; a run with no
  // data checks as empty text.
  return !CheckTags(accounts, std::string_view(chars, chars ? strnlen(chars, size) : 0)).valid;
}

PayloadSpool::Keep KeepFor(bool text) {
  // Texts stay in memory because the store takes tag and full-text runs only from memory; BLOBs
  // may go wherever the spool puts them.
  return text ? PayloadSpool::Keep::kInMemory : PayloadSpool::Keep::kAnywhere;
}

// The head of an upload: name, server key, key and (with `typed`) the
// BLOB type, then the file's size and bytes, received into the spool
// unscrambled. A `text` upload is a tag text.
struct Upload {
  std::string name;
  int32_t ekey = 0;
  uint32_t type = 0;
  // Index of the payload in the spool; stays negative when the receive fails.
  int32_t part = -1;
};

bool ReadUpload(const ServiceContext& context, QvCSCall* call, const QvCSHeader& header, bool typed,
                bool text, PayloadSpool* spool, Upload* upload) {
  int32_t serverKey = 0;
  int32_t type = 0;
  int32_t size = 0;
  // Words come in order: the name (a field of header.second bytes), a server key that is read and
  // dropped, the key, the type only when typed, then the size, which is checked before the spool
  // receives any byte.
  if (!ReadText(call, header.second, kMaxNameBytes, &upload->name) ||
      QvCSReadInt(call, &serverKey) != 0 || QvCSReadInt(call, &upload->ekey) != 0 ||
      (typed && QvCSReadInt(call, &type) != 0) || QvCSReadInt(call, &size) != 0 ||
      !(text ? TextTaken(context, size) : SizeTaken(context, size))) {
    return false;
  }
  upload->type = static_cast<uint32_t>(type);
  // A negative part means the payload could not be received.
  upload->part = spool->Receive(call, size, static_cast<uint32_t>(upload->ekey), KeepFor(text));
  return upload->part >= 0;
}

// The answer of an upload up to its status header: logged on, then the
// lock pair (the answer ends there when locked), then the status. True
// when the upload goes on to be stored.
bool AnswerUploadHead(const ServiceContext& context, QvCSCall* call) {
  AppendReplyHeader(call, kStatusLoggedOn, 0);
  // With the lock switch the answer stops after the lock pair and nothing is stored, though the
  // payload was already received.
  if (context.config->switches.lock) {
    AppendReplyHeader(call, kLockedStatus, 0);
    return false;
  }
  AppendReplyHeader(call, 0, 0);
  return true;
}

}  // namespace

RequestOutcome AddBLOBAnswer(const ServiceContext& context, QvCSCall* call,
                             const QvCSHeader& header, const SessionRecord& session) {
  PayloadSpool spool = NewSpool(context);
  Upload upload;
  if (!ReadUpload(context, call, header, true, false, &spool, &upload)) {
    return Refuse(call, "bad BLOB upload");
  }
  if (!AnswerUploadHead(context, call)) return {"BLOB upload locked (switch)", false};
  // A second logged-on header opens the result pair: the refuse switch's status and error number,
  // or the stored handle.
  AppendReplyHeader(call, kStatusLoggedOn, 0);
  const std::optional<int32_t>& refusal = context.config->switches.refuseStore;
  if (refusal) {
    AppendReplyHeader(call, kRefusedStatus, *refusal);
    return {"BLOB refused (switch)", false};
  }
  const ByteRun bytes = spool.Part(upload.part);
  const uint32_t handle = context.store->AddBLOB(session, upload.type, bytes);
  // A handle of 0 with the refused status means the store failed, for instance because the session
  // ended during the upload.
  AppendReplyHeader(call, handle != 0 ? kStatusLoggedOn : kRefusedStatus,
                    static_cast<int32_t>(handle));
  if (handle == 0) return {"BLOB not stored", false};
  return {"BLOB " + Handle(handle) + " of " + std::to_string(bytes.size) + " bytes stored", false};
}

RequestOutcome AddDocumentForBLOBAnswer(const ServiceContext& context, QvCSCall* call,
                                        const QvCSHeader& header, const SessionRecord& session) {
  PayloadSpool spool = NewSpool(context);
  Upload upload;
  if (!ReadUpload(context, call, header, false, true, &spool, &upload)) {
    return Refuse(call, "bad document upload");
  }
  if (!AnswerUploadHead(context, call)) return {"document upload locked (switch)", false};
  const char* end = nullptr;
  // The name carries the BLOB handle as decimal text: "12" gives 12, "12a" leaves end at 'a' and
  // is refused below, and "0" stores a document with no BLOB.
  const uint32_t handle = Strtoul32(upload.name.c_str(), &end);
  DocumentRecord document;
  document.request = kAddDocumentForBLOBMessage;
  document.tag = spool.Part(upload.part);
  // The tag table is checked before the refuse switch, so a bad tag is reported as such even while
  // refusing.
  if (TagsRefused(context, document)) {
    AppendReplyHeader(call, kRefusedStatus, 0);
    return {"document refused for BLOB " + upload.name + ": tag text invalid", false};
  }
  // Here the refuse switch only makes stored false, so the answer's error word is 0; name.empty()
  // is tested before *end, so an empty name counts as refused.
  const bool stored = !context.config->switches.refuseStore && !upload.name.empty() &&
                      *end == '\0' && context.store->AddDocumentFor(session, handle, document);
  AppendReplyHeader(call, stored ? kStatusLoggedOn : kRefusedStatus, 0);
  return {std::string(stored ? "document stored for BLOB " : "document refused for BLOB ") +
              upload.name,
          false};
}

RequestOutcome CreateContainerAnswer(const ServiceContext& context, QvCSCall* call,
                                     const QvCSHeader& header, const SessionRecord& session) {
  const int32_t count = header.second;
  int32_t type = 0;
  // header.second is the member count; all member words are read before any answer is written, so
  // a short request is refused without a partial reply.
  if (count < 0 || count > kMaxContainerMembers || QvCSReadInt(call, &type) != 0) {
    return Refuse(call, "bad container");
  }
  std::vector<uint32_t> members(static_cast<std::size_t>(count));
  for (uint32_t& member : members) {
    int32_t value = 0;
    if (QvCSReadInt(call, &value) != 0) return Refuse(call, "bad container");
    member = static_cast<uint32_t>(value);
  }
  AppendReplyHeader(call, kStatusLoggedOn, 0);
  const std::optional<int32_t>& refusal = context.config->switches.refuseStore;
  // An empty member list is refused without calling the store, with error 0 unless the refuse
  // switch gives its number.
  const uint32_t handle =
      refusal || members.empty()
          ? 0
          : context.store->AddContainer(session, static_cast<uint32_t>(type), members);
  if (handle == 0) {
    AppendReplyHeader(call, kRefusedStatus, refusal ? *refusal : 0);
    return {"container refused", false};
  }
  AppendReplyHeader(call, kStatusLoggedOn, static_cast<int32_t>(handle));
  return {"container " + Handle(handle) + " of " + std::to_string(count) + " stored", false};
}

namespace {

// The end of an add: the document stored with its BLOBs, or the refusal.
RequestOutcome AnswerAdd(const ServiceContext& context, QvCSCall* call,
                         const SessionRecord& session, uint32_t type,
                         const std::vector<ByteRun>& blobs, const DocumentRecord& document) {
  AppendReplyHeader(call, kStatusLoggedOn, 0);
  const std::optional<int32_t>& refusal = context.config->switches.refuseStore;
  // The refuse switch comes before the tag check, which comes before storing.
  if (refusal) {
    AppendReplyHeader(call, kRefusedStatus, *refusal);
    return {"document refused (switch)", false};
  }
  if (TagsRefused(context, document)) {
    AppendReplyHeader(call, kRefusedStatus, 0);
    return {"document refused: tag text invalid", false};
  }
  const std::optional<uint32_t> handle = context.store->AddDocument(session, type, blobs, document);
  // A present handle of 0 is a success: a universal add without BLOBs stores only its document.
  if (!handle) {
    AppendReplyHeader(call, kRefusedStatus, 0);
    return {"document not stored", false};
  }
  AppendReplyHeader(call, kStatusLoggedOn, static_cast<int32_t>(*handle));
  return {"document stored, BLOB " + Handle(*handle), false};
}

}  // namespace

RequestOutcome FastAddAnswer(const ServiceContext& context, QvCSCall* call,
                             const SessionRecord& session) {
  int32_t words[5] = {};
  for (int32_t& word : words) {
    if (QvCSReadInt(call, &word) != 0) return Refuse(call, "bad fast add entry");
  }
  // Five words: header size, unscrambling key, BLOB type, BLOB length, tag length.
  const auto [headerSize, key, type, blobLength, tagLength] = words;
  // Each length is checked alone and their sum in 64 bits, so 2,000,000,000 + 2,000,000,000 is
  // 4,000,000,000 here rather than a wrapped int32.
  if (headerSize != static_cast<int32_t>(kFastAddHeaderSize) || !SizeTaken(context, blobLength) ||
      !TextTaken(context, tagLength) || !SizeTaken(context, int64_t{blobLength} + tagLength)) {
    return Refuse(call, "bad fast add entry");
  }
  PayloadSpool spool = NewSpool(context);
  const int32_t blob = spool.Receive(call, blobLength, static_cast<uint32_t>(key));
  // The tag is received only after the BLOB, in wire order; a failed BLOB skips it and both end in
  // one refusal.
  const int32_t tag = blob < 0 ? -1
                               : spool.Receive(call, tagLength, static_cast<uint32_t>(key),
                                               PayloadSpool::Keep::kInMemory);
  if (tag < 0) return Refuse(call, "bad fast add entry");
  DocumentRecord document;
  document.request = kFastAddMessage;
  document.tag = spool.Part(tag);
  return AnswerAdd(context, call, session, static_cast<uint32_t>(type), {spool.Part(blob)},
                   document);
}

RequestOutcome UniversalAddAnswer(const ServiceContext& context, QvCSCall* call,
                                  const SessionRecord& session) {
  const auto bad = [&] { return Refuse(call, "bad universal add entry"); };
  int32_t format = 0;
  // The low two bits of format must be 1 or 2; 0 and 3 are refused. The whole word is kept as the
  // document's flags.
  if (QvCSReadInt(call, &format) != 0 || (format & 3) == 0 || (format & 3) == 3) return bad();
  DocumentRecord document;
  document.request = kUniversalAddMessage;
  document.flags = static_cast<uint32_t>(format);
  if ((format & static_cast<int32_t>(kFormatDocNumbers)) != 0 &&
      (QvCSReadInt(call, &document.docNumber) != 0 || QvCSReadInt(call, &document.docCount) != 0)) {
    return bad();
  }
  if ((format & 3) == static_cast<int32_t>(kFormatSource)) {
    int32_t field = 0;
    // The source field is a byte count from 4 to 4096 in steps of 4; e.g. 12 reads a 12-byte
    // field.
    if (QvCSReadInt(call, &field) != 0 || field < 4 || field > kMaxSourceField || field % 4 != 0 ||
        !ReadText(call, field, kMaxSourceField, &document.source)) {
      return bad();
    }
  }
  int32_t flags = 0;
  int32_t key = 0;
  int32_t count = 0;
  int32_t type = 0;
  // Only the tag, BLOB and full-text content bits may be set; any other bit refuses the entry.
  if (QvCSReadInt(call, &flags) != 0 || QvCSReadInt(call, &key) != 0 ||
      (flags & ~static_cast<int32_t>(kContentTag | kContentBLOBs | kContentFTS)) != 0) {
    return bad();
  }
  // Without the BLOB bit count and type stay 0, so no BLOB sizes are read and the store's answer
  // for the document is handle 0.
  if ((flags & static_cast<int32_t>(kContentBLOBs)) != 0 &&
      (QvCSReadInt(call, &count) != 0 || count < 1 || count > kMaxUniversalBLOBs ||
       QvCSReadInt(call, &type) != 0)) {
    return bad();
  }
  // Sizes in entry order: the BLOBs, the FTS file, the tag file.
  std::vector<int32_t> sizes(static_cast<std::size_t>(count));
  if ((flags & static_cast<int32_t>(kContentFTS)) != 0) sizes.push_back(0);
  if ((flags & static_cast<int32_t>(kContentTag)) != 0) sizes.push_back(0);
  // Entries from index count on are the FTS and tag files, which get the text limit and stay in
  // memory.
  const auto isText = [&](std::size_t i) { return i >= static_cast<std::size_t>(count); };
  int64_t total = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (QvCSReadInt(call, &sizes[i]) != 0 ||
        !(isText(i) ? TextTaken(context, sizes[i]) : SizeTaken(context, sizes[i]))) {
      return bad();
    }
    // total is 64-bit, so the at most kMaxUniversalBLOBs + 2 sizes are summed without overflow
    // before the limit check.
    total += sizes[i];
  }
  if (!SizeTaken(context, total)) return bad();

  PayloadSpool spool = NewSpool(context);
  std::vector<ByteRun> blobs;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const int32_t part =
        spool.Receive(call, sizes[i], static_cast<uint32_t>(key), KeepFor(isText(i)));
    if (part < 0) return bad();
    const ByteRun run = spool.Part(part);
    if (!isText(i)) {
      blobs.push_back(run);
    } else if (i == static_cast<std::size_t>(count) &&
               (flags & static_cast<int32_t>(kContentFTS)) != 0) {
      document.fts = run;
    } else {
      document.tag = run;
    }
  }
  return AnswerAdd(context, call, session, static_cast<uint32_t>(type), blobs, document);
}

}  // namespace qvcs::archive_server
