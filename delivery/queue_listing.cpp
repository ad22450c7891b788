// The readable queue listing (see queue_listing.h).
#include "delivery/queue_listing.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/config.h"
#include "common/exit_status.h"
#include "delivery/spool.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/text.h"

namespace korvo {
namespace {

// Bounds one gets() call, not a log line: read_log joins the pieces of a longer line.
constexpr int kLogPiece = 4096;
// In the sample, fields 0 to 3 are "01:03", "11:05", "4753" and "NSD-1", so the text begins at
// field 4 and the process number is field 2.
constexpr int kLogPrefixFields = 4;  // "01:03 11:05 4753  NSD-1 "

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The address of an R or S line's text, without its angle brackets and without the
// parameters that may follow its ">".
std::string bare(std::string_view text) {
    std::string s(text);
    if (!s.empty() && s.front() == '<') s.erase(0, 1);
    if (const auto close = s.find('>'); close != std::string::npos) s.resize(close);
    return s;
}

// Where the nth blank-separated field of a log line begins (npos when it has fewer).
std::size_t field_start(const std::string& line, int n) {
    std::size_t at = line.find_first_not_of(' ');
    // Each turn skips one field and the whole run of blanks after it, so the two blanks before the
    // tag count as one separator. A line that ends too early turns at into npos, which stops the
    // loop.
    for (int field = 0; field < n && at != std::string::npos; ++field) {
        at = line.find(' ', at);
        if (at != std::string::npos) at = line.find_first_not_of(' ', at);
    }
    return at;
}

// A log line without its date, time, process and tag; "" for a line of another form.
std::string line_text(const std::string& line) {
    const std::size_t at = field_start(line, kLogPrefixFields);
    return at == std::string::npos ? "" : line.substr(at);
}

// The process number of a log line.
std::string process_of(const std::string& line) {
    const std::size_t at = field_start(line, 2);
    // When the number ends the line, find gives npos and the huge count is cut by substr to the
    // rest of the line.
    return at == std::string::npos ? "" : line.substr(at, line.find(' ', at) - at);
}

// A log that cannot be opened gives no lines; the queue is then still listed, with empty reasons.
std::vector<std::string> read_log() {
    std::vector<std::string> lines;
    auto in = plat::File::open(mail_config.syslog_path, "r");
    if (!in) return lines;
    std::string piece, line;
    while (in->gets(piece, kLogPiece)) {
        line += piece;
        // No newline yet means the line was longer than one piece, so the next piece is appended
        // to it. A last line still without its newline is not added.
        if (line.back() != '\n') continue;
        line.pop_back();
        lines.push_back(std::move(line));
        // A moved-from string has an unspecified value, so it is emptied before the next line is
        // gathered.
        line.clear();
    }
    return lines;
}

std::string json_text(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Units are cut, not rounded: 3599 gives "59m", 3700 gives "1h1m" (100 seconds over, 1 full
// minute), 90000 gives "1d1h".
std::string age_text(long long seconds) {
    if (seconds < 60) return std::to_string(seconds) + "s";
    if (seconds < 3600) return std::to_string(seconds / 60) + "m";
    if (seconds < 86400)
        return std::to_string(seconds / 3600) + "h" + std::to_string(seconds % 3600 / 60) + "m";
    return std::to_string(seconds / 86400) + "d" + std::to_string(seconds % 86400 / 3600) + "h";
}

}  // namespace

// Goes through the log from oldest to newest and lets each later match replace the reason, so the
// last one stands. Case is ignored on both sides.
std::string wait_reason(const std::vector<std::string>& log_lines, std::string_view address) {
    const std::string wanted = lower(address);
    std::string reason;
    for (std::size_t i = 0; i < log_lines.size(); ++i) {
        const std::string& line = log_lines[i];
        if (lower(line).find(wanted) == std::string::npos) continue;
        const std::string text = line_text(line);
        // An earlier reason survives such a line.
        if (text.starts_with("[x]")) continue;  // debug steps, no reason
        if (text.find("RCPT To:") == std::string::npos) {
            reason = text;
            continue;
        }
        // The peer's reply to our RCPT is the next line of the same process.
        const std::string process = process_of(line);
        // Stands in for the reply when the log holds none yet, or when the process's next line is
        // something else.
        reason = text;
        // Processes may interleave in the log, so lines of others are passed over. Only the first
        // later line of this process is looked at, hence the unconditional break; it counts as a
        // reply when it starts with three digits, as "550 no such user" does.
        for (std::size_t j = i + 1; j < log_lines.size(); ++j) {
            if (process_of(log_lines[j]) != process) continue;
            const std::string next = line_text(log_lines[j]);
            if (next.size() >= 3 && std::isdigit(static_cast<unsigned char>(next[0])) &&
                std::isdigit(static_cast<unsigned char>(next[1])) &&
                std::isdigit(static_cast<unsigned char>(next[2])))
                reason = next;
            break;
        }
    }
    return reason;
}

// The log is read once, before the scan, and searched again for each recipient.
std::vector<ListedEntry> queue_entries(std::time_t now) {
    std::vector<ListedEntry> out;
    const std::vector<std::string> log_lines = read_log();
    plat::FindState find;
    std::string name;
    for (bool found = find.first(mail_config.spool_dir + "\\q*.*", name); found;
         found = find.next(name)) {
        ListedEntry e;
        e.id = name;
        e.path = mail_config.spool_dir + "\\" + name;
        queue_entry entry;
        // No lock is held, so a run may remove an entry between its finding and this read; such an
        // entry, or one without a body line, is left out of the listing and its totals.
        if (!read_queue_entry(e.path, entry) || !entry.has_body) continue;
        struct stat st {};
        // The age stays 0 when stat fails, and a file time later than now is also shown as 0
        // rather than as a negative age.
        if (::stat(plat::host_path(e.path).c_str(), &st) == 0)
            e.age = std::max<long long>(0, static_cast<long long>(now - st.st_mtime));
        if (auto size = plat::file_size(entry.body_path)) e.size = static_cast<long long>(*size);
        e.sender = bare(entry.sender);
        for (const std::string& r : entry.recipients) {
            ListedRecipient lr;
            lr.address = bare(r);
            lr.runs = entry.run_count;
            // Needs the bare address, since the search is for the exact text and parameters after
            // the ">" would prevent a match.
            lr.reason = wait_reason(log_lines, lr.address);
            e.recipients.push_back(std::move(lr));
        }
        out.push_back(std::move(e));
    }
    // Entries of equal age keep the order in which the directory search found them.
    std::stable_sort(out.begin(), out.end(),
                     [](const ListedEntry& a, const ListedEntry& b) { return a.age > b.age; });
    return out;
}

int list_queue(std::FILE* out, bool json) {
    // Checked first because queue_entries gives an empty list for a missing spool too, which would
    // read as an empty queue.
    if (!plat::file_exists(mail_config.spool_dir)) {
        report_failure(kExitNoInput, "the spool " + mail_config.spool_dir + " cannot be read");
        return exit_status(kExitNoInput);
    }
    const std::vector<ListedEntry> entries = queue_entries(std::time(nullptr));
    long long bytes = 0;
    std::size_t recipients = 0;
    for (const ListedEntry& e : entries) {
        // An unknown size of -1 adds nothing: sizes 500 and -1 total 500.
        bytes += std::max(0LL, e.size);
        recipients += e.recipients.size();
    }
    // The JSON goes out as one line, and an unknown size stays -1 there, where the text form
    // prints "(no text)".
    if (json) {
        std::string text = "{\"entries\": [";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const ListedEntry& e = entries[i];
            // The separator goes before each entry but the first. The std::string is needed
            // because two character pointers cannot be added.
            text += (i ? ", " : "") + std::string("{\"id\": ") + json_text(e.id) +
                    ", \"path\": " + json_text(e.path) + ", \"size\": " + std::to_string(e.size) +
                    ", \"age\": " + std::to_string(e.age) + ", \"sender\": " + json_text(e.sender) +
                    ", \"recipients\": [";
            for (std::size_t j = 0; j < e.recipients.size(); ++j) {
                const ListedRecipient& r = e.recipients[j];
                text += (j ? ", " : "") + std::string("{\"address\": ") + json_text(r.address) +
                        ", \"runs\": " + std::to_string(r.runs) +
                        ", \"reason\": " + json_text(r.reason) + "}";
            }
            text += "]}";
        }
        text += "], \"total\": {\"entries\": " + std::to_string(entries.size()) +
                ", \"bytes\": " + std::to_string(bytes) +
                ", \"recipients\": " + std::to_string(recipients) + "}}\n";
        std::fputs(text.c_str(), out);
        return kExitOk;
    }
    for (const ListedEntry& e : entries) {
        // The temporary strings behind these c_str() calls live until the whole fprintf statement
        // ends.
        std::fprintf(out, "%s  %s  %s  <%s>\n", e.id.c_str(),
                     e.size < 0 ? "(no text)" : (std::to_string(e.size) + " bytes").c_str(),
                     age_text(e.age).c_str(), e.sender.c_str());
        for (const ListedRecipient& r : e.recipients)
            std::fprintf(out, "    %s  runs %u%s%s\n", r.address.c_str(), r.runs,
                         r.reason.empty() ? "" : "  ", r.reason.c_str());
    }
    // An empty spool prints "Queue empty: 0 entries, 0 bytes, 0 recipients" and still returns
    // kExitOk.
    std::fprintf(out, "%s%zu %s, %lld bytes, %zu %s\n", entries.empty() ? "Queue empty: " : "",
                 entries.size(), entries.size() == 1 ? "entry" : "entries", bytes, recipients,
                 recipients == 1 ? "recipient" : "recipients");
    return kExitOk;
}

}  // namespace korvo
