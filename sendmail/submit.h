// Queueing a message handed to the sendmail interface: the sender is the calling Unix user's
// mail address (another one given with -f only for root, the mail tree's owner and the users
// [_GLOBAL] TRUSTED names), the missing Date, Message-ID and From are added, the text goes
// into a client spool pair and the message builder writes its queue entry, and the agent is
// started for it unless korvod's QUEUEMAIL has such mail wait for the queue run.
#pragma once

#include <string>
#include <vector>

#include "sendmail/message.h"

namespace korvo::sendmail {

struct Submission {
    std::string sender;     // -f, "" for the caller's own address
    std::string full_name;  // -F, "" for the user's FULLNAME or the account's name
    std::vector<std::string> recipients;
};

// The calling user's login name and mail address.
struct Caller {
    std::string login;
    std::string address;
    std::string full_name;
    bool may_set_sender = false;
};
Caller calling_user();

// The envelope sender of the submission: -f when the caller may set it (a warning on stderr
// and the caller's own address otherwise; "<>" for -f "" or "<>").
std::string envelope_sender(const Caller& caller, const Submission& s);

// Adds what the header lacks: Date, Message-ID, and From with the envelope sender.
void complete_header(Message& m, const Caller& caller, const Submission& s,
                     const std::string& sender);

// Queues the message; the exit status (0, or the failure reported on stderr).
int submit(Message& m, const Submission& s);

}  // namespace korvo::sendmail
