// The message builder: the header block of a new body file and its queue entry. Both
// programs carry it; korvod1's copy (used only for notices) always writes Subject, is never
// multipart and folds at 78. Failures are logged ("Bdy queue ...", "Hdr queue ...") and
// returned as 0; a write that fails on close counts as a failure too. Not re-entrant.
#include "delivery/builder.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/frame.h"
#include "common/host.h"
#include "common/log.h"
#include "common/mail_date.h"
#include "common/mime_text.h"
#include "delivery/lookup.h"
#include "platform/event.h"
#include "platform/files.h"
#include "platform/process.h"

namespace korvo {

// Turns one message's addresses and subject into a body file that starts with its headers and a
// queue entry that names that file. build_message cuts the texts to one line, lets derive work out
// names, time and stamp, writes the header block, and opens the entry only after the body file has
// been written and closed. derive replaces last_message, which message_id and the failure log
// lines read, so it has to run before them.
BuilderSettings builder_settings;
// Starts with empty texts, so the first message matches nothing and gets count 1. It moves on even
// when the build fails afterwards.
MessageStamp last_message;

namespace {

bool is_agent() {
    return program_settings.program == Program::agent;
}

// A header value ends at its first line break, so no text can start a header of its own.
std::string_view one_line(std::string_view text) {
    // The result is a view into the caller's text, which must outlive it. "a\r\nBcc: b" becomes
    // "a", and a text that starts with a break becomes empty.
    std::size_t end = text.find_first_of("\r\n");
    return end == std::string_view::npos ? text : text.substr(0, end);
}

std::string format(const char* fmt, auto... args) {
    char buffer[128];
    int n = std::snprintf(buffer, sizeof buffer, fmt, args...);
    // snprintf returns the length the full text would have had, so it is capped at the 127
    // characters the buffer can hold; a negative result gives an empty string.
    return std::string(buffer, n < 0 ? 0 : std::min<std::size_t>(n, sizeof buffer - 1));
}

struct Derived {
    std::string full_name;
    std::string from_address;
    std::string sender_address;
    std::string envelope_sender;  // the S line's address
    bool report = false;          // a delivery report (from the postmaster)
    std::tm local{};
};

Derived derive(std::string_view from, std::time_t now) {
    Derived d;
    if (equal_nocase(from, kPostmaster)) {
        d.full_name = "Postmaster";
        d.from_address = postmaster_address();
        d.sender_address = d.from_address;
        // A postmaster message is a delivery report of this system: it goes with the null
        // reverse path, so that one that fails is never answered by another.
        d.envelope_sender = "<>";
        d.report = true;
    } else {
        d.full_name = ini_string(program_settings.user_id, "FULLNAME", "", kFullNameReadSize);
        d.from_address = std::string(from);
        d.sender_address = program_settings.user_id + "@" + local_host_name;
        d.envelope_sender = d.from_address;
    }
    localtime_r(&now, &d.local);
    unsigned owner = builder_settings.owner ? builder_settings.owner : plat::owner_number();
    MessageStamp next;
    next.number = format("AA%05u", owner);
    next.time_stamp = format("%02d%02d%02d%02d%02d", d.local.tm_year, d.local.tm_mon + 1,
                             d.local.tm_mday, d.local.tm_hour, d.local.tm_min);
    const bool same =
        next.number == last_message.number && next.time_stamp == last_message.time_stamp;
    next.same_stamp_count = same ? last_message.same_stamp_count + 1 : 1;
    last_message = next;
    return d;
}

// "<address" closed by "@host>" when the address has no host part and one is known.
std::string closed_address(const std::string& address) {
    std::string out = "<" + address;
    if (address.find('@') == std::string::npos && !local_host_name.empty())
        out += "@" + local_host_name + ">";
    else
        out += ">";
    return out;
}

// The domain of the sender's address, else this host's name.
std::string mail_domain(const std::string& from) {
    std::string address = from;
    std::size_t open = address.rfind('<');
    if (open != std::string::npos) address = address.substr(open + 1);
    std::size_t close = address.find('>');
    if (close != std::string::npos) address.resize(close);
    std::size_t at = address.rfind('@');
    if (at != std::string::npos && at + 1 < address.size()) return address.substr(at + 1);
    return local_host_name;
}

std::string date_header(const std::tm& t) {
    return "Date:     " + mail_date(t) + "\n";
}

// The attachments' file names (never the directories they were taken from, which are the
// sender's own business), each as encoded words when it is not ASCII.
std::string attachment_text(const std::vector<std::string>& files) {
    std::string joined;
    for (const std::string& file : files) {
        if (joined.size() >= kAttachmentHeaderLimit) break;
        std::size_t cut = file.find_last_of("\\/");
        joined += header_words(cut == std::string::npos ? file : file.substr(cut + 1), " ") + ";";
    }
    return joined;
}

// The Message-Id: time stamp and message number, and for the second and later message of
// this program in the same minute their count after them (the logged texts stay as they are).
std::string message_id() {
    // With the stamp above and owner 42, the second message of the minute gets
    // "<12503071405.AA00042.2@host>".
    std::string id = last_message.time_stamp + "." + last_message.number;
    if (last_message.same_stamp_count > 1)
        id += "." + std::to_string(last_message.same_stamp_count);
    return "<" + id + "@" + local_host_name + ">";
}

bool write_header_block(plat::File& body, const Derived& d, std::string_view to,
                        std::string_view cc, std::string_view subject, bool registered,
                        const message_attachments* multipart, const text_form& text) {
    bool ok = true;
    auto put = [&](std::string_view text) { ok = body.write(text) && ok; };
    put(date_header(d.local));
    put("Message-Id: " + message_id() + "\n");
    put("Mime-Version: 1.0\n");
    if (multipart && multipart->report)
        put("Content-Type: multipart/report; report-type=delivery-status; boundary=\"" +
            multipart->boundary + "\"\n");
    else if (multipart)
        put("Content-Type: multipart/mixed; boundary=\"" + multipart->boundary + "\"\n");
    else
        put(text_part_header(text));
    if (!is_ascii(d.full_name))
        put("From:     " + header_words(d.full_name, " ") + " " + closed_address(d.from_address) +
            "\n");
    else if (!d.full_name.empty())
        put("From:     \"" + d.full_name + "\" " + closed_address(d.from_address) + "\n");
    else
        put("From:     " + closed_address(d.from_address) + "\n");
    put("Reply-To: " + closed_address(d.from_address) + "\n");
    if (!d.sender_address.empty() && !equal_nocase(d.sender_address, d.from_address))
        put("Sender:   <" + d.sender_address + ">\n");
    if (registered) put("Registered:   \n");
    int width = builder_fold_width();
    // A bare name is written with the sender's mail domain, so that a reply reaches it;
    // names and subject in any language go as encoded words, so every reader shows them.
    const std::string domain = mail_domain(d.from_address);
    ok = fold_header(body, "To:      ", encode_display_names(qualify_bare_names(to, domain)), ',',
                     width) &&
         ok;
    if (!cc.empty())
        ok = fold_header(body, "CC:      ", encode_display_names(qualify_bare_names(cc, domain)),
                         ',', width) &&
             ok;
    if (!subject.empty() || is_agent()) put("Subject:  " + header_words(subject, "\n ") + "\n");
    // A report made by this system: no vacation responder or list answers it.
    if (d.report) put("Auto-Submitted: auto-replied\n");
    put(std::string("X-Mailer: <") + kMailerName + " v" + kVersion + ">\n");
    if (multipart && !multipart->report)
        ok = fold_header(body, "X-Attachments:", attachment_text(multipart->files), ';', width) &&
             ok;
    put("\n");
    if (multipart) {
        put("--" + multipart->boundary + "\n");
        put(text_part_header(text));
        put("\n");
    }
    return ok && !body.error();
}

// The queue entry: the Q line naming the body, the S line and the R lines of every list.
// Logged on failure.
bool write_entry(const std::string& entry_path, const std::string& body_path,
                 std::string_view envelope_sender, const std::vector<std::string_view>& lists) {
    auto entry = plat::File::open(entry_path, "w");
    bool entry_ok = static_cast<bool>(entry);
    if (entry_ok) {
        entry_ok = entry->write("Q" + body_path + "\n");
        entry_ok = write_envelope_line(*entry, 'S', envelope_sender) && entry_ok;
        for (std::string_view list : lists)
            entry_ok = expand_address_list(*entry, list) && entry_ok;
        // The entry is what makes the message exist: it and its name must be on disk when we
        // report it.
        entry_ok = !entry->error() && entry->sync() && entry_ok;
        if (!entry->close()) entry_ok = false;
        if (entry_ok && !plat::sync_directory_of(entry_path)) entry_ok = false;
    }
    if (!entry_ok)
        log_line(plat::main_window(), "Hdr queue %s error %s at %s", entry_path.c_str(),
                 last_message.number.c_str(), last_message.time_stamp.c_str());
    return entry_ok;
}

}  // namespace

std::time_t builder_now() {
    return builder_settings.clock ? builder_settings.clock() : std::time(nullptr);
}

std::string postmaster_address() {
    return std::string(kPostmaster) + "@" + local_host_name;
}

int builder_fold_width() {
    return is_agent() ? kAgentFoldWidth : builder_settings.send_wrap;
}

bool fold_header(plat::File& stream, std::string_view label, std::string_view text, char separator,
                 int width) {
    std::string head(label);
    // The 1 is the blank after the label. With the nine-character "To:      " and width 72, a text
    // of 61 gives 71 and stays on one line, while 62 gives 72 and is folded. A text without a
    // separator is never folded, however long.
    if (static_cast<long>(label.size() + text.size() + 1) < width ||
        text.find(separator) == std::string_view::npos) {
        return stream.write(head + " " + std::string(text) + "\n");
    }
    // Empty elements (",," or a trailing ",") are left out: a continuation line of blanks
    // alone would end the header block for some readers.
    std::vector<std::string_view> elements;
    // The exit sits in the middle so that the piece after the last separator is collected too.
    // After a trailing separator, start equals the text's size, which substr accepts and answers
    // with an empty view.
    for (std::size_t start = 0;;) {
        std::size_t end = text.find(separator, start);
        std::string_view element = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!element.empty()) elements.push_back(element);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Dropping empty elements can leave one or none: ",a," is written as plain "a", and "," leaves
    // only the label and its blank.
    if (elements.size() < 2) {
        return stream.write(head + " " + (elements.empty() ? "" : std::string(elements[0])) + "\n");
    }
    // Folding puts one element on each line rather than filling lines up to width. "a,b,c" becomes
    // "a,", "b," and "c", with the separator kept at the end of every line but the last; an
    // element longer than width stays whole.
    std::string out = head + " " + std::string(elements[0]) + separator + "\n";
    for (std::size_t i = 1; i < elements.size(); ++i) {
        out += kFoldIndent;
        out += elements[i];
        if (i + 1 < elements.size()) out += separator;
        out += "\n";
    }
    return stream.write(out);
}

int build_message(const std::string& entry_path, const std::string& body_path,
                  std::string_view from, std::string_view to, std::string_view cc,
                  std::string_view bcc, std::string_view subject, bool registered,
                  const message_attachments* attachments, const text_form& text) {
    plat::HWND window = plat::main_window();
    from = one_line(from);
    to = one_line(to);
    cc = one_line(cc);
    bcc = one_line(bcc);
    subject = one_line(subject);
    if (program_settings.debug_mode)
        log_line(window, "[x] Creating message from %.*s", static_cast<int>(from.size()),
                 from.data());
    Derived d = derive(from, builder_now());
    const message_attachments* multipart =
        (attachments && (attachments->report || (!is_agent() && !attachments->files.empty())))
            ? attachments
            : nullptr;

    auto body = plat::File::open(body_path, "w");
    bool body_ok =
        body && write_header_block(*body, d, to, cc, subject, registered, multipart, text);
    if (body && !body->close()) body_ok = false;
    if (!body_ok) {
        log_line(window, "Bdy queue %s error %s at %s", body_path.c_str(),
                 last_message.number.c_str(), last_message.time_stamp.c_str());
        return 0;
    }

    std::vector<std::string_view> lists{to};
    if (!cc.empty()) lists.push_back(cc);
    if (!bcc.empty()) lists.push_back(bcc);
    if (!write_entry(entry_path, body_path, d.envelope_sender, lists)) return 0;
    return 1;
}

int build_entry(const std::string& entry_path, const std::string& body_path,
                std::string_view sender, const std::vector<std::string>& recipients) {
    (void)derive(sender, builder_now());
    std::vector<std::string_view> lists(recipients.begin(), recipients.end());
    return write_entry(entry_path, body_path, sender, lists) ? 1 : 0;
}

std::string last_message_id() {
    return message_id();
}

}  // namespace korvo
