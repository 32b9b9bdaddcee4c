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
inline constexpr int32_t kListAddLevel = 264;         // DL, FL and JL lists go in one universal add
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

// ---------------------------------------------------------------------------
// The login service.
//
// A login-service request has no session key and no length: it begins with
// its message id and two zeros (kLoginRequestPadding), or, for an
// authentication, with the authentication message (6003, the credential
// length, the authentication type, the client id, the credential bytes).
// Every reply begins with a status value (status_text.h).

// The login service's port unless a caller names one.
inline constexpr char kDefaultLoginServicePort[] = "31450";
inline constexpr int32_t kLoginRequestPadding = 0;

inline constexpr int32_t kLoginLogoffMessage = 6004;
inline constexpr int32_t kLoginServiceVersionMessage = 6628;
inline constexpr int32_t kLoginRequest6629 = 6629;
inline constexpr int32_t kLoginRequest6631 = 6631;
inline constexpr int32_t kLoginRequest6636 = 6636;
inline constexpr int32_t kLoginRequest6648 = 6648;
inline constexpr int32_t kLoginRequest6649 = 6649;
inline constexpr int32_t kLoginRequest6650 = 6650;
inline constexpr int32_t kLoginRequest6652 = 6652;
inline constexpr int32_t kChangePasswordMessage = 6654;
inline constexpr int32_t kLoginRequest6658 = 6658;
inline constexpr int32_t kLoginRequest6660 = 6660;
inline constexpr int32_t kLoginRequest6661 = 6661;
inline constexpr int32_t kLoginRequest6662 = 6662;
inline constexpr int32_t kPasswordPolicyMessage = 6663;
inline constexpr int32_t kLoginRequest6671 = 6671;
inline constexpr int32_t kLoginRequest6673 = 6673;
inline constexpr int32_t kLoginRequest6677 = 6677;
inline constexpr int32_t kLoginRequest6678 = 6678;
inline constexpr int32_t kLoginRequest6679 = 6679;
inline constexpr int32_t kLoginRequest6680 = 6680;
inline constexpr int32_t kFindServerMessage = 6683;

// The integer item that 6629 carries.
inline constexpr int32_t kLoginRequest6629Item = 7;
// The first service version that has requests 6677 to 6680.
inline constexpr int32_t kLoginVersionGate = 7;

// Authentication types: user name and password (1, 2, 6), the name of the
// caller's own account without a password (3), a token (5).
inline constexpr int32_t kAuthPassword = 1;
inline constexpr int32_t kAuthPasswordType2 = 2;
inline constexpr int32_t kAuthAccount = 3;
inline constexpr int32_t kAuthToken = 5;
inline constexpr int32_t kAuthPasswordForToken = 6;

// The credential bytes of types 1, 2, 3 and 6 travel scrambled under this
// key (scramble.h); a token (type 5) travels as it is.
inline constexpr uint32_t kCredentialKey = 52817;

// The one token a type-5 authentication takes: type 1, four bytes.
inline constexpr int32_t kTokenType = 1;
inline constexpr int32_t kTokenLength = 4;
// The longest token a reply may carry.
inline constexpr int32_t kMaxTokenLength = 1024;

// The neutral credential: one character that is both the user name and the
// password of a login that stands for no one in particular.
inline constexpr char kNeutralCredential[] = "~";

// The start value of the password hash register (a CRC-32 register run
// without the usual inversions); the service hashes with the same value.
inline constexpr uint32_t kPasswordHashStart = 719;
