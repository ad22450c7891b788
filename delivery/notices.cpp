// Undeliverable-mail notices: one new message from the postmaster to the failed message's
// sender naming every recipient that failed for good, followed by a copy of the failed
// message. The notice is written under the lock of its own queue entry and is on disk (both
// files synced) before the reported recipients leave the list; when it cannot be completed it
// is removed and the recipients stay for a later run. A failed message from the postmaster or
// from the empty sender gets no notice (no notice about a notice): its failures are logged.
// The sender's requests decide the rest: a recipient whose NOTIFY leaves out FAILURE is
// logged, not reported; RET=HDRS copies only the message's header; a recipient with
// NOTIFY=SUCCESS that was delivered here, or relayed to a peer without DSN, gets a success
// report (with the header of the message only). Called by the queue runner; not re-entrant
// (the builder is not).
#include "delivery/notices.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/host.h"
#include "common/log.h"
#include "common/spool_pair.h"
#include "delivery/builder.h"
#include "delivery/delivery_status.h"
#include "delivery/lookup.h"
#include "platform/event.h"
#include "platform/file.h"

namespace korvo {

namespace {

constexpr int kNoticeCopyPiece = 100;  // the failed message is copied in pieces of 99
constexpr const char* kNoticeSubject = "Undeliverable Mail";
constexpr const char* kNoticeFrom = "Postmaster";
constexpr const char* kOriginalFollows = "\nOriginal message follows.\n\n";
constexpr const char* kSuccessSubject = "Delivery Report";
constexpr const char* kSuccessFollows = "\nThe header of the message follows.\n\n";
constexpr const char* kSuccessStatus = "2.0.0";

// Each kind of success: its line in the text and its action in the delivery-status part.
struct SuccessLine {
    const char* format;
    const char* action;
};
constexpr SuccessLine kDelivered{"Delivered: %s@%s\n", "delivered"};
constexpr SuccessLine kRelayed{"Relayed to a host that sends no reports: %s@%s\n", "relayed"};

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

// Copies the failed message (only its header with headers_only); a line that begins with
// "From " gets a ">" in front.
bool copy_failed_message(plat::File& notice, const std::string& body_path, bool headers_only) {
    auto body = plat::File::open(body_path, "r");
    if (!body) return true;  // the notice ends after the sentence
    std::string piece;
    bool line_start = true;
    bool written = true;
    while (written && body->gets(piece, kNoticeCopyPiece)) {
        if (headers_only && line_start && (piece == "\n" || piece == "\r\n")) break;
        if (line_start && piece.starts_with("From ")) written = notice.write(">");
        written = written && notice.write(piece);
        line_start = !piece.empty() && piece.back() == '\n';
    }
    // A read that failed is no end of the message: the notice would claim a copy it lacks.
    return written && !body->error() && !notice.error();
}

// What one report says: its subject, its lines (one per recipient), the sentence before the
// copy of the message, and the recipients of its delivery-status part.
struct report_text {
    const char* subject = kNoticeSubject;
    std::string lines;
    const char* follows = kOriginalFollows;
    bool headers_only = false;
    std::vector<reported_recipient> recipients;
};

std::string recipient_text(const char* format, const recipient_record& r) {
    const int size = std::snprintf(nullptr, 0, format, r.user.c_str(), r.host.c_str());
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, format, r.user.c_str(), r.host.c_str());
    return text;
}

bool write_report_text(const std::string& notice_body, const std::string& failed_body,
                       const report_text& report, const message_dsn& dsn,
                       const std::string& boundary) {
    auto notice = plat::File::open(notice_body, "a");
    if (!notice) return false;
    bool ok = notice->write(report.lines);
    ok = ok && notice->write(report.follows);
    ok = ok && copy_failed_message(*notice, failed_body, report.headers_only);
    ok = ok && notice->write(delivery_status_part(report.recipients, dsn, boundary)) &&
         notice->sync();
    return notice->close() && ok;
}

// The recipients a failure notice reports: failed for good, and not declining the notice.
bool reported_as_failed(const recipient_record& r) {
    return failure_of(r.status) != nullptr && wants_failure_report(r.dsn);
}

void mark_reported(recipient_list& list) {
    for (recipient_record* r = list.first; r && r != list.tail; r = r->next)
        if (failure_format(r->status)) r->status = status_noticed;
}

bool any_reportable(const recipient_list& list) {
    for (recipient_record* r = list.first; r && r != list.tail; r = r->next)
        if (reported_as_failed(*r)) return true;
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

// Failures whose sender asked for no notice of them (NOTIFY without FAILURE): logged.
void drop_declined(const std::string& sender, recipient_list& list) {
    for (recipient_record* r = list.first; r && r != list.tail; r = r->next)
        if (failure_of(r->status) && !wants_failure_report(r->dsn)) {
            log_line(plat::main_window(),
                     "[E] undeliverable %s@%s from %s, no notice asked for (%s)", r->user.c_str(),
                     r->host.c_str(), sender.c_str(),
                     recipient_dsn_words(r->dsn, false).c_str() + 1);
            r->status = status_noticed;
        }
}

// Writes the report; true when it is complete on disk.
bool write_report(const std::string& failed_body, const std::string& address,
                  const report_text& text, const message_dsn& dsn) {
    spool_pair pair;
    if (!reserve_spool_pair(spool_pair_kind::notice, builder_now(), pair)) return false;
    std::string to = "<" + address + ">";
    // A multipart/report: the report's text as its first part, the delivery status after it.
    message_attachments report;
    report.report = true;
    report.boundary = report_boundary(pair);
    if (!build_message(pair.pending_path, pair.body_path, kNoticeFrom, to, "", "", text.subject,
                       false, &report) ||
        !write_report_text(pair.body_path, failed_body, text, dsn, report.boundary) ||
        !commit_spool_pair(pair)) {
        discard_spool_pair(pair);
        return false;
    }
    release_spool_pair(pair);
    return true;
}

report_text failure_report(const recipient_list& list, const message_dsn& dsn) {
    report_text text;
    text.headers_only = dsn.ret == dsn_return::headers;
    for (recipient_record* r = list.first; r && r != list.tail; r = r->next) {
        const FailureLine* line = failure_of(r->status);
        if (!line || !wants_failure_report(r->dsn)) continue;
        text.lines += recipient_text(line->format, *r);
        text.recipients.push_back({r, "failed", line->code});
    }
    return text;
}

}  // namespace

void write_success_reports(const std::string& body_path, const std::string& sender,
                           recipient_list& list) {
    if (list.delivered.empty()) return;
    const std::string address = reverse_path(sender);
    report_text text;
    text.subject = kSuccessSubject;
    text.follows = kSuccessFollows;
    text.headers_only = true;
    for (const recipient_record* r : list.delivered) {
        const SuccessLine& line = r->relayed ? kRelayed : kDelivered;
        text.lines += recipient_text(line.format, *r);
        text.recipients.push_back({r, line.action, kSuccessStatus});
    }
    list.delivered.clear();
    if (notice_would_loop(address)) return;
    // The recipients have their message: a report that cannot be written is only logged.
    if (!write_report(body_path, address, text, message_dsn_of(sender)))
        log_line(plat::main_window(), "[E] delivery report to %s not written", address.c_str());
}

recipient_record* write_notices(const std::string& body_path, const std::string& sender,
                                recipient_list& list) {
    drop_declined(sender, list);
    if (any_reportable(list)) {
        std::string address = reverse_path(sender);
        const message_dsn dsn = message_dsn_of(sender);
        if (notice_would_loop(address))
            drop_without_notice(sender, list);
        else if (write_report(body_path, address, failure_report(list, dsn), dsn))
            mark_reported(list);
    }
    for (recipient_record* r = list.first; r && r != list.tail;)
        r = r->status == status_noticed ? unlink_recipient(r) : r->next;
    list.first = first_recipient(list.tail);
    return list.first;
}

}  // namespace korvo
