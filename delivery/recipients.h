// The recipients of one queue run: a doubly linked list kept sorted by host, then user
// (compared without case), with no duplicates, ending in one empty tail record that takes the
// next insertion. Records live in the list's storage for the whole run (never freed singly).
// Each record carries the report requests of the R line it came from (dsn.h).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "common/dsn.h"

namespace korvo {

enum delivery_status : std::uint16_t {
    status_new = 0,             // no address known yet, or "localhost"
    status_remote = 1,          // remote host with a known address
    status_local = 2,           // host is this machine
    status_unresolved = 3,      // did not resolve and the run count is above 3
    status_direct_failed = 4,   // the direct SMTP session failed
    status_gateway_failed = 5,  // the gateway session failed
    status_noticed = 6,         // a notice has been written
    status_failed = 7,          // failed and the run count is above 20
    status_refused = 8,         // refused at RCPT
    status_local_failed = 9,    // local delivery failed
    status_accepted = 10,       // accepted at RCPT
    status_no_domain = 11,      // the name server knows no such domain, or no way to it
    status_no_mail = 12,        // the domain publishes the null exchanger: it takes no mail
    status_unconvertible = 13,  // 8-bit text the peer does not take and that cannot be converted
    status_utf8_refused = 14,   // a UTF-8 address the peer does not take (no SMTPUTF8, or 5xx)
};

struct recipient_record {
    recipient_record* prev = nullptr;
    recipient_record* next = nullptr;
    std::uint16_t status = status_new;
    std::string user;
    std::string host;
    recipient_dsn dsn;
    bool relayed = false;  // taken by a peer that does not offer DSN: its report is ours
};

struct recipient_list {
    recipient_list();
    recipient_list(const recipient_list&) = delete;
    recipient_list& operator=(const recipient_list&) = delete;
    recipient_record* first = nullptr;
    recipient_record* tail = nullptr;
    std::deque<recipient_record> storage;
    // Delivered (or relayed) in this run and asking for a success report.
    std::vector<const recipient_record*> delivered;
    bool empty() const { return first == tail; }
    recipient_record* new_tail();  // a fresh empty record from the storage
};

recipient_record* unlink_recipient(recipient_record* record);
recipient_record* first_recipient(recipient_record* record);
// Parses one R-line text and inserts the recipient (an alias's value with the line's report
// requests, a list's members with what dsn.h keeps of them); 1 when handled, 0 on failure.
int add_recipient(std::string_view text, recipient_list& list);
// A recipient met twice keeps the first one's requests.
int insert_recipient(std::string_view user, std::string_view host, recipient_list& list,
                     const recipient_dsn& dsn = {});
// Takes a delivered record out of the list, noting it for a success report if it asked for
// one and the report is ours to make (not when a peer that offers DSN took it over); returns
// the next record.
recipient_record* take_delivered(recipient_list& list, recipient_record* record, bool ours);

}  // namespace korvo
