// Every fixed text of the server in one place: the SMTP replies with their codes and the
// formats of its log lines. Code elsewhere names these constants and never spells a text.
#pragma once

namespace korvo::server {

// Holds the wording the server sends to clients and writes to its log, as constants with printf
// placeholders. A reply joins its code, its text and its enhanced status, so the three cannot
// drift apart between callers. The log formats are bare strings. For both, the caller's arguments
// must match the placeholders in number, order and type, so changing a placeholder means changing
// each use of that constant.
inline constexpr const char* kWindowTitle = "KORVO SMTP Server";

// Filled by position: code, text, status. An entry that leaves out the third value gets a null
// status, which code adding the status must test for.
struct Reply {
    unsigned code;
    // A literal percent sign has to be doubled here.
    const char* text;  // a printf format
    // The enhanced status code put before the text after an EHLO; none for the greeting, the
    // answers to HELO and EHLO and the 3xx replies, and in every session greeted with HELO.
    const char* status = nullptr;
};

namespace reply {
inline constexpr Reply kGreeting{220, "%s %s (%s) SMTP server ready"};
// The first digit of a status repeats that of its code throughout this table: 2 with 2xx, 4 with
// 4xx, 5 with 5xx. Keep both in step when changing either, as clients may act on one or the other.
inline constexpr Reply kGoodbye{221, "Goodbye", "2.0.0"};
inline constexpr Reply kHelp{214, "not much help available here", "2.0.0"};
inline constexpr Reply kTurn{502, "will not change roles", "5.5.1"};
inline constexpr Reply kHelo{250, "pleased to meet you"};
inline constexpr Reply kReset{250, "ok its reset", "2.0.0"};
inline constexpr Reply kExpn{550, "contents of lists are confidential", "5.7.0"};
inline constexpr Reply kMailOrder{503, "issue a reset if you want to start over", "5.5.1"};
inline constexpr Reply kSyntax{501, "invalid syntax for <me>", "5.5.2"};
inline constexpr Reply kPathTooLong{501, "path too long", "5.5.4"};
inline constexpr Reply kMailOk{250, "great, its from %s", "2.1.0"};
inline constexpr Reply kDataOrder{503, "Must have sender and recipient first!", "5.5.1"};
// An intermediate reply: the transaction is accepted or refused only by the reply after the final
// ".".
inline constexpr Reply kDataGo{354, "ok, send it; end with <CRLF>.<CRLF>"};
inline constexpr Reply kRcptOrder{503, "must have sender first", "5.5.1"};
inline constexpr Reply kNoop{200, "OK", "2.0.0"};
inline constexpr Reply kUnknown{500, "UNKNOWN CMD", "5.5.1"};
inline constexpr Reply kLineTooLong{500, "line too long", "5.5.2"};
inline constexpr Reply kBadCharacter{501, "control character in command", "5.5.2"};
// Same code and status as kSaved, so a client cannot tell the two apart except by the text.
inline constexpr Reply kQueued{250, "Ok, message queued", "2.0.0"};
inline constexpr Reply kSaved{250, "Ok, message saved", "2.0.0"};
// A 4xx code makes the sending server keep the message and try again. A 5xx here would make it
// give up and return the mail over a passing disk error.
inline constexpr Reply kNotStored{451, "message not stored", "4.3.0"};
inline constexpr Reply kSpoolError{451, "spool file error", "4.3.0"};
// 421 tells the client that the connection is being closed. Being a 4xx code, it leaves the client
// free to connect again later.
inline constexpr Reply kIdle{421, "%s closing idle connection", "4.4.2"};
inline constexpr Reply kPeerLimit{421, "%s too many connections from your address", "4.7.0"};
inline constexpr Reply kNetworkLimit{421, "%s too many connections from your network", "4.7.0"};
inline constexpr Reply kBusy{421, "%s too busy, try later", "4.3.2"};
inline constexpr Reply kErrorLimit{421, "%s too many errors, closing", "4.7.0"};
// Temporary on purpose: a client can go on with the recipients already accepted and send to the
// rest in another transaction.
inline constexpr Reply kTooManyRcpts{452, "too many recipients", "4.5.3"};
inline constexpr Reply kDmarcRefused{550, "message refused by the DMARC policy of %s", "5.7.1"};
inline constexpr Reply kSenderNotOwned{553, "sender not owned by the authenticated user", "5.7.1"};
// Answers a MAIL for which every lock slot is held. Slots come free as other messages finish, so
// the refusal is temporary.
inline constexpr Reply kNoLockSlot{451, "try again later", "4.3.2"};
inline constexpr Reply kJunkLimit{421, "%s too many commands without mail, closing", "4.7.0"};
inline constexpr Reply kRcptOk{250, "ok, its for %s", "2.1.5"};
inline constexpr Reply kUnknownUser{550, "unknown user %s", "5.1.1"};
// Status 5.1.2 blames the destination system, where 5.1.1 of kUnknownUser blames the mailbox.
inline constexpr Reply kUnknownIp{550, "unknown ip %s", "5.1.2"};
inline constexpr Reply kUnknownHost{550, "unknown host %s", "5.1.2"};
// Fits HostAnswer::try_later: a name service that fails for now says nothing against the name.
// Answering with kUnknownHost instead would bounce mail to a good address.
inline constexpr Reply kHostLookupFailed{451, "cannot look up host %s now, try again later",
                                         "4.4.3"};
inline constexpr Reply kListDenied{550, "remote list access denied %s", "5.7.1"};
inline constexpr Reply kRelayDenied{550, "relay access denied %s", "5.7.1"};
inline constexpr Reply kListUnusable{550, "list has no members to deliver to %s", "5.2.4"};
// Temporary, unlike kListUnusable: a list that cannot be read may be readable at the next try,
// while one without members is refused for good.
inline constexpr Reply kListUnreadable{451, "list cannot be read now, try again later %s", "4.2.4"};
// Service extensions, seen only by clients that use them.
inline constexpr Reply kEhlo{250, "%s pleased to meet you"};
// The last reply sent in the clear; what the peer sends next belongs to the TLS handshake.
inline constexpr Reply kTlsReady{220, "Ready to start TLS", "2.0.0"};
inline constexpr Reply kTlsUnavailable{454, "TLS not available", "4.3.0"};
inline constexpr Reply kTlsActive{503, "TLS already active", "5.5.1"};
inline constexpr Reply kNeedEhlo{503, "send EHLO first", "5.5.1"};
inline constexpr Reply kAuthNeedsTls{530, "Must issue a STARTTLS command first", "5.7.0"};
inline constexpr Reply kAuthRequired{530, "Authentication required", "5.7.0"};
inline constexpr Reply kAuthTwice{503, "Already authenticated", "5.5.1"};
inline constexpr Reply kAuthInTransaction{503, "AUTH not permitted during a mail transaction",
                                          "5.5.1"};
// The placeholder takes the whole text, since in an AUTH exchange the client decodes it as data.
// Words added around it would break the login.
inline constexpr Reply kAuthChallenge{334, "%s"};
inline constexpr Reply kAuthOk{235, "Authentication successful", "2.7.0"};
// Does not say whether the user or the password was wrong.
inline constexpr Reply kAuthFailed{535, "Authentication credentials invalid", "5.7.8"};
inline constexpr Reply kAuthUnknown{504, "Unrecognized authentication type", "5.5.4"};
inline constexpr Reply kAuthMalformed{501, "Cannot decode response", "5.5.2"};
inline constexpr Reply kAuthCancelled{501, "Authentication cancelled", "5.0.0"};
inline constexpr Reply kAuthTooMany{421, "%s too many failed logins, closing", "4.7.0"};
// For a parameter whose name is not known; kParameterBad is for a known one with an unusable
// value.
inline constexpr Reply kParameterUnknown{555, "parameter %s not recognized", "5.5.4"};
inline constexpr Reply kUtf8Required{553, "SMTPUTF8 required for %s", "5.6.7"};
inline constexpr Reply kParameterBad{501, "invalid parameter %s", "5.5.4"};
// Permanent, because the same message would be too big at the next try as well. kNoRoom is
// temporary, because space in the spool can come free.
inline constexpr Reply kTooBig{552, "message size exceeds fixed maximum message size", "5.3.4"};
inline constexpr Reply kNoRoom{452, "insufficient system storage", "4.3.1"};
}  // namespace reply

inline constexpr const char* kProductWord = "KORVO";

namespace logfmt {
// Listener.
inline constexpr const char* kAlreadyListening = "Already have a socket listening on port 25";
// Here %u stands for both the bracketed number and the port, so both arguments must be unsigned
// ints.
inline constexpr const char* kStarting = "[%u] starting smtp listener on %s port %u";
inline constexpr const char* kNowAsync = "[%u] now async";
inline constexpr const char* kStarted = "(%u) smtp listener started on %s port %u";
inline constexpr const char* kNoIpv6Listener = "[E] no IPv6 listener (%s): listening on IPv4";
inline constexpr const char* kUsing = "Using %s";
inline constexpr const char* kLocalAddress = "local address: %s";
inline constexpr const char* kAsyncMode = "Using ASYNC reads and blocking writes";
inline constexpr const char* kSocketClosed = "[%u] socket closed";
inline constexpr const char* kNoSubmissionsTls =
    "[E] SUBMISSIONS port %d not opened: no TLS certificate (TLSCERT)";
inline constexpr const char* kBadRelayNet = "[E] bad RELAYNETS entry \"%s\" ignored";
// Takes the finished message as an argument and not as the format, so a percent sign inside an
// error text is printed as it stands.
inline constexpr const char* kStartFailed = "[E] %s";
inline constexpr const char* kReloaded = "Reloaded";
inline constexpr const char* kNotReloaded = "[E] Not reloaded: %s";
inline constexpr const char* kListenerKept =
    "[E] the new LISTEN or PORT cannot be used: listening as before";
// Connections.
inline constexpr const char* kAcceptFail = "[E] Had an accept fail!";
inline constexpr const char* kAccepted = " [%u] accept from %s port %u";
inline constexpr const char* kFromSocket = "from socket %u";
inline constexpr const char* kNotInTable = "received %u from %u, not in table";
inline constexpr const char* kOob = "[%u]-%u FD_OOB";
inline constexpr const char* kClose = "[%u]-%u FD_CLOSE";
inline constexpr const char* kAccept = "[%u]-%u FD_ACCEPT";
inline constexpr const char* kUnknownEvent = "async [%u]-%u unknown %u";
inline constexpr const char* kForcedBody = "[x] forced close of bdyfp";
inline constexpr const char* kForcedQueue = "[x] forced close of hdrfp";
// Interpreter.
inline constexpr const char* kReplyBusy = "command in progress, ignored";
inline constexpr const char* kSent = "[%u]>\"%s\"";
inline constexpr const char* kReceived = "[%u]<\"%s\"";
// Service extensions.
inline constexpr const char* kAuthShown = "[%u]<\"AUTH %s ****\"";  // never the credentials
// Hides the line entirely: a client's answer within an AUTH exchange is itself the credential, so
// there is no part that could be shown.
inline constexpr const char* kAuthResponse = "[%u]<\"****\"";
inline constexpr const char* kAuthFailed = "[E] [%u] AUTH failed for %s from %s";
inline constexpr const char* kAuthOk = "[%u] AUTH as %s from %s";
inline constexpr const char* kAuthLockout =
    "[E] AUTH from %s locked out for %d s after %d failures";
inline constexpr const char* kAuthLockedOut = "[E] [%u] AUTH from %s refused: locked out for %d s";
inline constexpr const char* kSenderNotOwned = "[E] [%u] %s may not send as %s";
inline constexpr const char* kTlsFailed = "[E] [%u] TLS handshake with %s failed: %s";
inline constexpr const char* kTlsDone = "[%u] TLS with %s: %s";
inline constexpr const char* kTlsSetup = "TLS certificate %s loaded";
inline constexpr const char* kTlsKeyOpen = "[E] TLS key %s can be read by every user";
inline constexpr const char* kUndeclared8bit = "[%u] 8-bit text from %s without BODY=8BITMIME";
// %llu needs an unsigned long long. A std::uint64_t such as max_size can be an unsigned long on
// 64-bit Linux, so it has to be cast.
inline constexpr const char* kTooBig = "[E] [%u] message from %s over MAXSIZE %llu, not stored";
inline constexpr const char* kNoRoom = "[E] [%u] spool has %llu bytes free, MAIL refused";
inline constexpr const char* kListRefused = "[E] alias %s: the list %s %s, RCPT refused";
// Spool.
inline constexpr const char* kMessage = " [%u] msg [%s:%u] H%s (%u) B%s";
inline constexpr const char* kSpoolCreate = "[E] [%u] cannot create %s";
inline constexpr const char* kSpoolWrite = "[E] [%u] write failed %s";
inline constexpr const char* kLockFailed = "[E] [%u] lock failed %s";
inline constexpr const char* kNoLockSlot = "[E] [%u] all %d lock slots held, MAIL refused";
inline constexpr const char* kDmarcRefused =
    "[%u] message from %s refused: DMARC of %s fails, p=reject";
inline constexpr const char* kUncheckedLarge =
    "[%u] message from %s of %llu bytes stored unchecked: larger than %llu";
// Text of a mail header, not a log line. The blanks after the first line break make the second
// line a continuation; without them it would be read as a header field of its own. %05u pads the
// number: 42 gives AA00042, and one above 99999 keeps all its digits.
inline constexpr const char* kReceivedHeader =
    "Received: from %s by %s\n   (%s-%s) id AA%05u; %s\n";
inline constexpr const char* kForeignMessage =
    "[E] message %u (%llu, %lld) from another program dropped";
// Queue.
inline constexpr const char* kQueueRun = "queue run %u msgs";
inline constexpr const char* kNoMessages = "No messages waiting";
// The doubled backslash is one character in the result, the separator between directory and file
// name.
inline constexpr const char* kEntryPath = "%s\\%s";
inline constexpr const char* kEntryLine = "  %s";
inline constexpr const char* kConnections = "%u connections";
// STATE takes the value of state_number: 0, 1, 2 or 6. The file names can be those of a
// transaction already ended, as the session keeps them.
inline constexpr const char* kSlotStatus = "SKT:%u IP:%s STATE:%u HDR:%s BDY:%s";
inline constexpr const char* kMsgsInQueue = "%u msgs in queue";
inline constexpr const char* kNextRun = "next queue run in %d minutes";
inline constexpr const char* kIdleClose = "[%u] idle for %d minutes, closing";
inline constexpr const char* kOutputStall = "[%u] output not taken for %d minutes, closing";
inline constexpr const char* kPeerLimit = "[%u] too many sessions from %s (limit %d), closing";
// The number after the slash is the prefix length of the network, 24 for an IPv4 one.
inline constexpr const char* kNetworkLimit =
    "[%u] too many sessions from %s/%d (limit %d), closing";
inline constexpr const char* kBusy = "[%u] %s refused: all %d sessions busy";
inline constexpr const char* kStressOn = "%d of %d sessions in use: short timeouts";
inline constexpr const char* kStressOff = "%d of %d sessions in use: normal timeouts";
// Counts seconds, where kIdleClose counts minutes, in keeping with the session's separate
// stress_ticks and idle_ticks.
inline constexpr const char* kStressIdle = "[%u] idle for %d s under load, closing %s";
inline constexpr const char* kErrorLimit = "[%u] %d errors, closing %s";
inline constexpr const char* kRepeated = "[%u] \"%s ...\" repeated %d times more";
inline constexpr const char* kJunkLimit = "[%u] %d commands without mail, closing %s";
// Stopping.
inline constexpr const char* kStoppingAgents = "stopping %d delivery agents";
// %d is the time waited, in seconds. The agents are not ended by force, so some may outlive the
// server.
inline constexpr const char* kAgentsLeft =
    "[E] delivery agents still running after %d s are left to end by themselves";
}  // namespace logfmt

// Program starts of the delivery agent.
inline constexpr const char* kAgentQueueRun = "%s -qr -x";
// A plain name without placeholders, unlike the command line above, which needs one string filled
// in.
inline constexpr const char* kAgentName = "KORVOD1";

}  // namespace korvo::server
