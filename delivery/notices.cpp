// Undeliverable-mail notices: one new message from the postmaster to the failed message's
// sender naming every recipient that failed for good, followed by a copy of the failed
// message. The notice is written under the lock of its own queue entry and is on disk (both
// files synced) before the reported recipients leave the list; when it cannot be completed it
// is removed and the recipients stay for a later run. A failed message from the postmaster or
// from the empty sender gets no notice (no notice about a notice): its failures are logged.
// Called by the queue runner; not re-entrant (the builder is not).
#include "delivery/notices.h"

#include <string>
#include <string_view>

#include "common/host.h"
#include "common/log.h"
#include "common/spool_pair.h"
#include "delivery/builder.h"
#include "delivery/lookup.h"
#include "platform/event.h"
#include "platform/file.h"

namespace korvo {

namespace {

constexpr int kNoticeCopyPiece = 100;  // the failed message is copied in pieces of 99
constexpr const char* kNoticeSubject = "Undeliverable Mail";
constexpr const char* kNoticeFrom = "Postmaster";
constexpr const char* kOriginalFollows = "\nOriginal message follows.\n\n";

// Each reported status: its line in the text, and its status code in the delivery-status part.
struct FailureLine {
    std::uint16_t status;
    const char* format;
    const char* code;
};
constexpr FailureLine kFailureLines[] = {
    {status_refused, "Unknown user: %s@%s\n", "5.1.1"},
    {status_local_failed, "Local delivery error: %s@%s\n", "5.2.0"},
    {status_unresolved, "Host resolve failed 3 attempts: %s@%s\n", "5.4.4"},
    {status_failed, "Delivery failed 20 attempts: %s@%s\n", "5.4.7"},
    {status_no_domain, "Host not found: %s@%s\n", "5.1.2"},
    {status_no_mail, "Domain does not accept mail: %s@%s\n", "5.1.10"},
    {status_unconvertible, "8-bit text not accepted: %s@%s\n", "5.6.3"},
    {status_utf8_refused, "UTF-8 address not accepted: %s@%s\n", "5.6.7"},
};

const FailureLine* failure_of(std::uint16_t status) {
    for (const FailureLine& line : kFailureLines)
        if (line.status == status) return &line;
    return nullptr;
}

const char* failure_format(std::uint16_t status) {
    const FailureLine* line = failure_of(status);
    return line ? line->format : nullptr;
}

// The boundary of a notice's parts, named after its body file (unique in the spool); a copied
// message's own boundaries are other texts.
std::string report_boundary(const spool_pair& pair) {
    const std::size_t cut = pair.body_path.find_last_of("\\/");
    return "KORVO-REPORT-" + pair.body_path.substr(cut == std::string::npos ? 0 : cut + 1);
}

// The second part: one block for the message, one per reported recipient.
std::string delivery_status_part(const recipient_list& list, const std::string& boundary) {
    std::string part = "\n--" + boundary + "\nContent-Type: message/delivery-status\n\n";
    part += "Reporting-MTA: dns; " + local_host_name + "\n";
    for (recipient_record* r = list.first; r && r != list.tail; r = r->next) {
        const FailureLine* line = failure_of(r->status);
        if (!line) continue;
        part += "\nFinal-Recipient: rfc822; " + r->user + "@" + r->host + "\n";
        part += "Action: failed\n";
        part += std::string("Status: ") + line->code + "\n";
    }
    part += "\n--" + boundary + "--\n";
    return part;
}

// The one mailbox of a sender text: the part between its first "<" and the next ">" (or, with
// no "<", its first word), without a source route ("@a,@b:user@host").
std::string reverse_path(std::string_view sender) {
    std::string_view text = sender.substr(0, sender.find_first_of("\r\n"));
    if (std::size_t open = text.find('<'); open != std::string_view::npos) {
        text.remove_prefix(open + 1);
        text = text.substr(0, text.find('>'));
    } else {
        while (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
        text = text.substr(0, text.find(' '));  // parameters after a bare address
    }
    if (!text.empty() && text.front() == '@') {
        std::size_t colon = text.find(':');
        text = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    }
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return std::string(text);
}

// A notice to this sender would itself come back to the postmaster, or go nowhere.
bool notice_would_loop(const std::string& address) {
    return address.empty() || equal_nocase(address, kPostmaster) ||
           equal_nocase(address, postmaster_address());
}

// Copies the failed message; a line that begins with "From " gets a ">" in front.
bool copy_failed_message(plat::File& notice, const std::string& body_path) {
    auto body = plat::File::open(body_path, "r");
    if (!body) return true;  // the notice ends after the sentence
    std::string piece;
    bool line_start = true;
    bool written = true;
    while (written && body->gets(piece, kNoticeCopyPiece)) {
        if (line_start && piece.starts_with("From ")) written = notice.write(">");
        written = written && notice.write(piece);
        line_start = !piece.empty() && piece.back() == '\n';
    }
    // A read that failed is no end of the message: the notice would claim a copy it lacks.
    return written && !body->error() && !notice.error();
}

bool write_notice_text(const std::string& notice_body, const std::string& failed_body,
                       recipient_list& list, const std::string& boundary) {
    auto notice = plat::File::open(notice_body, "a");
    if (!notice) return false;
    bool ok = true;
    for (recipient_record* r = list.first; r && r != list.tail; r = r->next)
        if (const char* format = failure_format(r->status))
            ok = notice->printf(format, r->user.c_str(), r->host.c_str()) && ok;
    ok = ok && notice->write(kOriginalFollows);
    ok = ok && copy_failed_message(*notice, failed_body);
    ok = ok && notice->write(delivery_status_part(list, boundary)) && notice->sync();
    return notice->close() && ok;
}

void mark_reported(recipient_list& list) {
    for (recipient_record* r = list.first; r && r != list.tail; r = r->next)
        if (failure_format(r->status)) r->status = status_noticed;
}

bool any_reportable(const recipient_list& list) {
    for (recipient_record* r = list.first; r && r != list.tail; r = r->next)
        if (failure_format(r->status)) return true;
    return false;
}

void drop_without_notice(const std::string& sender, recipient_list& list) {
    for (recipient_record* r = list.first; r && r != list.tail; r = r->next)
        if (failure_format(r->status)) {
            log_line(plat::main_window(), "[E] undeliverable %s@%s from %s, no notice sent",
                     r->user.c_str(), r->host.c_str(), sender.c_str());
            r->status = status_noticed;
        }
}

// Writes the notice; true when it is complete on disk.
bool write_notice(const std::string& failed_body, const std::string& address,
                  recipient_list& list) {
    spool_pair pair;
    if (!reserve_spool_pair(spool_pair_kind::notice, builder_now(), pair)) return false;
    std::string to = "<" + address + ">";
    // A multipart/report: the notice's text as its first part, the delivery status after it.
    message_attachments report;
    report.report = true;
    report.boundary = report_boundary(pair);
    if (!build_message(pair.pending_path, pair.body_path, kNoticeFrom, to, "", "", kNoticeSubject,
                       false, &report) ||
        !write_notice_text(pair.body_path, failed_body, list, report.boundary) ||
        !commit_spool_pair(pair)) {
        discard_spool_pair(pair);
        return false;
    }
    release_spool_pair(pair);
    return true;
}

}  // namespace

recipient_record* write_notices(const std::string& body_path, const std::string& sender,
                                recipient_list& list) {
    if (any_reportable(list)) {
        std::string address = reverse_path(sender);
        if (notice_would_loop(address))
            drop_without_notice(sender, list);
        else if (write_notice(body_path, address, list))
            mark_reported(list);
    }
    for (recipient_record* r = list.first; r && r != list.tail;)
        r = r->status == status_noticed ? unlink_recipient(r) : r->next;
    list.first = first_recipient(list.tail);
    return list.first;
}

}  // namespace korvo
