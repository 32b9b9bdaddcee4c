// The wire vocabulary: every number and name that a request, a reply or a
// request body carries with a fixed meaning.
//
// The client library, the relay and the reference archive server take them
// from here, so the two ends of the wire cannot disagree. What an operation
// does with them is stated where the operation is; this header only names
// them.
#pragma once

#include <cstddef>
#include <cstdint>

// Server types, sent in every request body. The login service's replies
// start with a status value of their own.
inline constexpr char kArchiveServerType[] = "VeZevedod";
inline constexpr char kLoginServerType[] = "ReRover";

// The connection identifier of a client that has not been given one by the
// relay yet (so spelled: the relay knows it by that text).
inline constexpr char kNewConnectionId[] = "NewConection";

// Message ids of the archive server.
inline constexpr int32_t kConnectMessage = 1;
inline constexpr int32_t kDirectoryListMessage = 7;
inline constexpr int32_t kStatusMessage = 8;
// Not sent by anyone: the server side's "no caller came in time".
inline constexpr int32_t kNoCallMessage = 9;
inline constexpr int32_t kAddDocumentForBLOBMessage = 3006;
inline constexpr int32_t kLookupMessage = 3052;
inline constexpr int32_t kFastAddMessage = 3061;
inline constexpr int32_t kUniversalAddMessage = 3062;
inline constexpr int32_t kFailedEntryMessage = 3078;
inline constexpr int32_t kAddBLOBMessage = 4000;
inline constexpr int32_t kCreateContainerMessage = 4006;
inline constexpr int32_t kBLOBTypeMessage = 4020;
inline constexpr int32_t kLogonMessage = 6003;
inline constexpr int32_t kLogoffMessage = 6004;
inline constexpr int32_t kSIDLogonMessage = 6006;

// Message ids of the login service. Its authentication answers a failing
// status (any but kStatusOk and kStatusCommsError) with one detail value
// behind it.
inline constexpr int32_t kAuthenticationMessage = 6003;

// Protocol levels: the connect answer tells the server's level, and these
// are the levels from which the archive requests change.
inline constexpr int32_t kDefaultServerProtocolLevel = 258;  // a server's level unless set
inline constexpr int32_t kFastAddLevel = 260;                // the one level of the fast add
inline constexpr int32_t kUniversalAddLevel = 261;           // universal add and FTS files
inline constexpr int32_t kFTSLevel = 261;
inline constexpr int32_t kPrintHandleLevel = 264;     // the universal add names its BLOB
inline constexpr int32_t kBLOBTypeServerLevel = 265;  // the server knows type names
inline constexpr int32_t kSourceLevel = 272;          // entries carry a source; failed entries
inline constexpr int32_t kFailedEntryLevel = 272;
inline constexpr int32_t kDocNumbersLevel = 274;  // entries carry document numbers

// The first value of a reply header. In most replies the first header is
// the logged-on check (2: logged on); further headers carry a status.
inline constexpr int32_t kStatusLoggedOn = 2;
inline constexpr int32_t kReplySuccess = 2;
inline constexpr int32_t kReplyFailure = 3;  // also "not logged on"
inline constexpr int32_t kRefusedStatus = 4;
inline constexpr int32_t kBLOBTypeUnknownStatus = 4;  // a type answer carrying an error text
inline constexpr int32_t kLockedStatus = 5;
inline constexpr int32_t kLookupStatus6000 = 6000;

// Fixed scrambling keys. The password travels in a field of exactly 20
// bytes; add entries name their key in the entry, lookups in the request.
inline constexpr uint32_t kPasswordKey = 51329;
inline constexpr std::size_t kPasswordFieldSize = 20;
inline constexpr uint32_t kEntryKey = 37;
inline constexpr uint32_t kLookupKey = 36451;

// A reply header (status, value), or a request's message header (message
// id, length): two 32-bit values, least significant byte first.
struct QvCSHeader {
  int32_t first = 0;
  int32_t second = 0;
};
inline constexpr std::size_t kMessageHeaderSize = 8;
