/*
 * Serves one request of an archive call. ServeRequest reads the next header, applies the drop,
 * refuse and short switches, passes the request to HandleRequest, sends whatever answer the call
 * holds, and reports whether the call stays open. HandleRequest checks the message against the
 * kRules table and refuses unknown ids, ids above the configured protocol level and, where the
 * rule needs one, requests without a session. It then runs a handler defined here or declared
 * elsewhere. Handlers append reply items to the call and return a RequestOutcome, whose text goes
 * into the line LogRequest writes and whose close flag makes ServeRequest finish the call.
 */
#include "archive_service.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "document_service.h"
#include "lookup_service.h"
#include "protocol/blob_type_names.h"
#include "protocol/item_stream.h"
#include "protocol/scramble.h"
#include "protocol/wire.h"
#include "request_reading.h"
#include "server/listener.h"
#include "server/server_replies.h"
#include "server/socket_address.h"

namespace qvcs::archive_server {

namespace {

// The fail reasons of a logon answer.
constexpr int32_t kLogonOk = 0;
constexpr int32_t kLogonRefused = 1;

// One row per served message: a request is refused when the configured level is below level, and
// one whose rule has needsSession set is refused unless the store finds a session for the call's
// key.
struct MessageRule {
  int32_t id;
  int32_t level;  // the first protocol level that has the message
  bool needsSession;
};

constexpr MessageRule kRules[] = {
    {kLogonMessage, 0, false},
    {kSIDLogonMessage, 0, false},
    {kLogoffMessage, 0, false},
    {kBLOBTypeMessage, kBLOBTypeServerLevel, true},
    {kFailedEntryMessage, kFailedEntryLevel, true},
    {kAddBLOBMessage, 0, true},
    {kAddDocumentForBLOBMessage, 0, true},
    {kCreateContainerMessage, 0, true},
    {kFastAddMessage, kFastAddLevel, true},
    {kUniversalAddMessage, kUniversalAddLevel, true},
    {kLookupMessage, 0, true},
};

// A linear scan; an id not in the table yields null, which HandleRequest refuses and MessageLevel
// reports as -1.
const MessageRule* FindRule(int32_t id) {
  for (const MessageRule& rule : kRules) {
    if (rule.id == id) return &rule;
  }
  return nullptr;
}

RequestOutcome AnswerLogon(const ServiceContext& context, QvCSCall* call, const std::string& user,
                           bool accepted, const char* logon) {
  uint32_t key = 0;
  // A session is opened only for accepted credentials while the refuseLogons switch is off, and a
  // key of 0 from the store also counts as refused.
  if (accepted && !context.config->switches.refuseLogons) {
    key = context.store->OpenSession(user, logon);
  }
  // The fail reason goes out as an integer before the reply header, whose value carries the
  // session key (0 when refused).
  QvCSSendInt(call, key != 0 ? kLogonOk : kLogonRefused);
  AppendReplyHeader(call, key != 0 ? kReplySuccess : kRefusedStatus, static_cast<int32_t>(key));
  // Neither logon answer asks for the call to close.
  if (key == 0) return {std::string(logon) + " logon refused for " + user, false};
  return {std::string(logon) + " logon of " + user + ", session " + KeyPrefix(key), false};
}

RequestOutcome Logon(const ServiceContext& context, QvCSCall* call, const QvCSHeader& header) {
  std::string user;
  // header.second is the name's length, limited to kMaxNameBytes.
  if (!ReadText(call, header.second, kMaxNameBytes, &user)) return Refuse(call, "bad user name");
  PasswordField field{};
  // The password travels as a fixed-size field that is read whole.
  if (QvCSReadData(call, field.data(), static_cast<int32_t>(field.size())) != 0) {
    return Refuse(call, "password field missing");
  }
  // Unscrambled in place, the password is whatever comes before the first NUL, or the whole field
  // when it has none.
  QvCSScramble(field.data(), field.size(), kPasswordKey);
  const std::string password(reinterpret_cast<const char*>(field.data()),
                             strnlen(reinterpret_cast<const char*>(field.data()), field.size()));
  const auto& passwords = context.config->accounts.passwords;
  const auto found = passwords.find(user);
  // Accepted only for a known user whose configured password matches exactly.
  return AnswerLogon(context, call, user, found != passwords.end() && found->second == password,
                     "password");
}

RequestOutcome SIDLogon(const ServiceContext& context, QvCSCall* call, const QvCSHeader& header) {
  std::string sid;
  if (!ReadText(call, header.second, kMaxNameBytes, &sid)) return Refuse(call, "bad SID");
  const auto& sids = context.config->accounts.sids;
  const auto found = sids.find(sid);
  // An unknown SID is logged under a placeholder name and refused.
  return AnswerLogon(context, call, found != sids.end() ? found->second : "(unknown SID)",
                     found != sids.end(), "sid");
}

// The session to end travels in the header's length field, not as the
// request's session key: a run that only logs a session off sends 0 there.
RequestOutcome Logoff(const ServiceContext& context, QvCSCall* call, const QvCSHeader& header) {
  const auto key = static_cast<uint32_t>(header.second);
  const bool ended = context.store->EndSession(key);
  // Success carries 0 and a refusal carries -1.
  AppendReplyHeader(call, ended ? kReplySuccess : kRefusedStatus, ended ? 0 : -1);
  return {std::string(ended ? "logged off " : "no session ") + KeyPrefix(key), false};
}

RequestOutcome BLOBType(const ServiceContext& context, QvCSCall* call, const QvCSHeader& header) {
  std::string name;
  if (!ReadText(call, header.second, kMaxNameBytes, &name)) return Refuse(call, "bad type name");
  std::string upper = name;
  // Configured names are looked up in upper case, so that lookup ignores case, while
  // BLOBTypeFromName gets the name as sent.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto& types = context.config->accounts.types;
  const auto found = types.find(upper);
  const uint32_t type = found != types.end() ? found->second : BLOBTypeFromName(name.c_str());
  // Every type answer starts with a logged-on header, followed by either the type number or an
  // unknown-type status.
  AppendReplyHeader(call, kStatusLoggedOn, 0);
  if (type != kBLOBTypeUnknown) {
    AppendReplyHeader(call, kReplySuccess, static_cast<int32_t>(type));
    return {"type " + name + " = " + std::to_string(type), false};
  }
  // The text is sent without its terminating NUL, so its length is sizeof minus one.
  const auto length = static_cast<int32_t>(sizeof kUnknownTypeText - 1);
  AppendReplyHeader(call, kBLOBTypeUnknownStatus, length);
  QvCSSendData(call, kUnknownTypeText, static_cast<std::size_t>(length));
  return {"type " + name + " unknown", false};
}

RequestOutcome FailedEntry(const ServiceContext& context, QvCSCall* call, const QvCSHeader& header,
                           const SessionRecord& session) {
  std::string source;
  std::string reason;
  int32_t reasonLength = 0;
  // Three reads in order: the source of header.second bytes, a 4-byte reason length, then the
  // reason; any failure refuses the request.
  if (!ReadText(call, header.second, kMaxSourceBytes, &source) ||
      QvCSReadInt(call, &reasonLength) != 0 ||
      !ReadText(call, reasonLength, kMaxReasonBytes, &reason)) {
    return Refuse(call, "bad failed entry");
  }
  if (!context.store->AddFailedEntry(session, source, reason)) {
    return Refuse(call, "failed entry not stored");
  }
  AppendReplyHeader(call, kStatusLoggedOn, 0);
  return {"failed entry of " + source + " stored", false};
}

// The answer cut to its first 4 bytes (the --short switch).
void CutAnswer(QvCSCall* call) {
  ItemStream stream;
  // Integer and data items are flattened into one stream in answer order before the cut.
  for (const AnswerItem& item : call->answer) {
    if (item.isData) {
      stream.AddBytes(item.bytes.data(), item.bytes.size());
    } else {
      stream.AddInteger(static_cast<uint32_t>(item.value));
    }
  }
  std::vector<uint8_t> bytes = stream.Prefix(4);
  // The items are replaced by a single data item holding the kept bytes.
  call->answer.clear();
  QvCSSendData(call, std::move(bytes));
}

}  // namespace

int32_t MessageLevel(int32_t messageId) {
  const MessageRule* rule = FindRule(messageId);
  return rule != nullptr ? rule->level : -1;
}

RequestOutcome HandleRequest(const ServiceContext& context, QvCSCall* call,
                             const QvCSHeader& header) {
  const MessageRule* rule = FindRule(header.first);
  // The checks run in order (known id, protocol level, then session), so a level refusal comes
  // before a missing session.
  if (rule == nullptr) return Refuse(call, "message not served");
  if (context.config->level < rule->level) {
    return Refuse(call, "message " + std::to_string(header.first) + " is not part of level " +
                            std::to_string(context.config->level));
  }
  std::optional<SessionRecord> session;
  if (rule->needsSession) {
    // The session is found by the key the call carries, not by anything in the header.
    session = context.store->FindSession(call->sessionKey);
    if (!session) return Refuse(call, "not logged on");
  }
  switch (header.first) {
    case kLogonMessage: return Logon(context, call, header);
    case kSIDLogonMessage: return SIDLogon(context, call, header);
    case kLogoffMessage: return Logoff(context, call, header);
    case kBLOBTypeMessage: return BLOBType(context, call, header);
    case kFailedEntryMessage: return FailedEntry(context, call, header, *session);
    case kAddBLOBMessage: return AddBLOBAnswer(context, call, header, *session);
    case kAddDocumentForBLOBMessage:
      return AddDocumentForBLOBAnswer(context, call, header, *session);
    case kCreateContainerMessage: return CreateContainerAnswer(context, call, header, *session);
    case kFastAddMessage: return FastAddAnswer(context, call, *session);
    case kUniversalAddMessage: return UniversalAddAnswer(context, call, *session);
    // Lookup is the only session-checked handler not passed the session record.
    case kLookupMessage: return LookupAnswer(context, call);
    default: return Refuse(call, "message not served");
  }
}

bool ServeRequest(const ServiceContext& context, QvCSCall* call) {
  const ServerSwitches& switches = context.config->switches;
  const LogLevel level = context.config->logLevel;
  QvCSHeader header;
  // The result tells a request for this service (kCallForOwner) apart from other outcomes, which
  // are answered with whatever the call already holds.
  const int32_t read = QvCSNextRequest(call, &header);
  // A call whose socket is gone after the read has ended, so nothing is logged or sent.
  if (!call->socket) return false;
  RequestOutcome outcome{"answered", false};
  // The drop switch sends nothing and finishes the call, so the caller sees the connection end.
  if (switches.drop.count(header.first) != 0) {
    call->answer.clear();
    LogRequest(level, "archive", call, header, "dropped (switch)");
    QvCSFinishCall(call);
    return false;
  }
  if (switches.refuse.count(header.first) != 0) {
    call->answer.clear();
    // Anything the read left in the answer is discarded before the refusal is appended.
    outcome = Refuse(call, "switch");
  } else if (read == kCallForOwner) {
    outcome = HandleRequest(context, call, header);
  }
  if (switches.shortly.count(header.first) != 0) {
    // Applied once the answer is complete; the outcome's close flag then finishes the call after
    // the send.
    CutAnswer(call);
    outcome = {outcome.text + ", cut short (switch)", true};
  }
  LogRequest(level, "archive", call, header, outcome.text);
  // A failed send closes the socket, and the caller of ServeRequest sees the call as ended.
  if (QvCSSendPending(call) != 0) {
    call->socket.Reset();
    return false;
  }
  if (outcome.close) {
    QvCSFinishCall(call);
    return false;
  }
  return true;
}

void LogRequest(LogLevel configured, const char* service, const QvCSCall* call,
                const QvCSHeader& header, const std::string& outcome) {
  // IPv6 hosts are bracketed so the ":port" that follows stays unambiguous.
  const bool v6 = call->peerAddress.ss_family == AF_INET6;
  // Only archive requests carry a session key, so other services' lines leave the session field
  // out.
  const bool archive = std::strcmp(service, "archive") == 0;
  // Outcomes carry names from the network: escaped, so none can end the
  // line and forge another.
  ServiceLog("qvcs-archive-server", configured, LogLevel::kInfo,
             "%s peer=%s%s%s:%d message=%d%s%s outcome=%s", service, v6 ? "[" : "", call->peerHost,
             v6 ? "]" : "", AddressPort(&call->peerAddress), header.first,
             archive ? " session=" : "", archive ? KeyPrefix(call->sessionKey).c_str() : "",
             EscapedText(outcome).c_str());
}

}  // namespace qvcs::archive_server
