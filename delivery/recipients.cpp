// The recipients of one queue run: the R-line parser (alias expansion, source routes, the
// default host) and the sorted insertion that keeps the list ordered by host, then user,
// both without case, with no duplicates. Records live in the list's storage (a deque, so a
// record never moves) for the whole run. An alias naming a list file stands for its members.
// Alias expansion stops at an alias met again or
// kAliasDepthLimit aliases deep, with an "[E]" line naming it. Not re-entrant for one list.
#include "delivery/recipients.h"

#include <cstdint>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/local_names.h"
#include "common/log.h"
#include "delivery/lookup.h"
#include "delivery/routing.h"
#include "platform/event.h"
#include "platform/text.h"

namespace korvo {

namespace {

bool debug() {
    return program_settings.debug_mode;
}

unsigned long record_id(const recipient_record* r) {
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(r) & 0xFFFFFFFFu);
}

// Moves rec (the last filled record) in front of before.
void move_in_front(recipient_list& list, recipient_record* rec, recipient_record* before) {
    rec->prev->next = rec->next;
    rec->next->prev = rec->prev;
    rec->prev = before->prev;
    rec->next = before;
    if (before->prev)
        before->prev->next = rec;
    else
        list.first = rec;
    before->prev = rec;
}

// Source route "@hop1,@hop2:user@host": the first hop that is not this machine becomes the
// host, with the whole address after ":" as the user. False when no hop sets a host.
bool route_host(const std::string& address, std::string& user, std::string& host) {
    std::size_t colon = address.find(':');
    std::string route = address.substr(0, colon);
    std::string rest = address.substr(colon + 1);
    std::size_t start = 0;
    while (start <= route.size()) {
        std::size_t comma = route.find(',', start);
        std::string hop = route.substr(start, comma == std::string::npos ? comma : comma - start);
        if (!hop.empty() && hop[0] == '@') hop.erase(0, 1);
        if (!hop.empty() && is_local_host(hop) != 2) {
            user = rest;
            host = hop;
            return true;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return false;
}

int add_recipient_at(std::string_view text, const recipient_dsn& dsn, recipient_list& list,
                     std::vector<std::string>& aliases);

// An alias that names a list file (the list was made after the entry was written) stands for
// the list's members, each read as an R line of its own. A list that gives nobody leaves the
// alias itself as a local recipient, so that local delivery reports it (or, when the file
// cannot be read now, keeps it for the next run) instead of the message going nowhere.
int add_list_members(const std::string& alias, const std::string& path, const recipient_dsn& dsn,
                     recipient_list& list, std::vector<std::string>& aliases) {
    const ListRead read = read_list(path);
    if (read.fault != ListFault::none) return insert_recipient(alias, kLocalHost, list, dsn);
    aliases.push_back(alias);
    int result = 1;
    for (const std::string& line : read.lines) {
        if (!names_member(line)) continue;
        const std::string member = line.substr(0, line.find('\n'));
        result = add_recipient_at(member, list_member_dsn(dsn), list, aliases) && result;
    }
    aliases.pop_back();
    return result;
}

int add_recipient_at(std::string_view text, const recipient_dsn& dsn, recipient_list& list,
                     std::vector<std::string>& aliases) {
    const plat::HWND window = plat::main_window();
    std::string shown(text);
    if (debug()) log_line(window, "recip is %s", shown.c_str());

    std::string_view part = text.substr(0, text.find('>'));
    if (std::size_t lt = part.find('<'); lt != std::string_view::npos) part = part.substr(lt + 1);
    std::string address(part);
    // An empty address ("R<>") names nobody; it is dropped rather than sent to user "".
    if (address.empty()) return 1;

    std::string user, host;
    bool have_host = false;
    if (address[0] == '@' && address.find(':') != std::string::npos) {
        have_host = route_host(address, user, host);
        address.erase(0, address.find(':') + 1);  // the address after the route
        if (!have_host && address.empty()) return 1;
    }
    if (!have_host) {
        if (std::size_t at = address.rfind('@'); at != std::string::npos) {
            user = address.substr(0, at);
            host = address.substr(at + 1);
            have_host = true;
        }
    }
    if (!have_host) {
        std::string value;
        if (find_alias(address, kReaderAliasSize, value)) {
            bool loop = static_cast<int>(aliases.size()) >= kAliasDepthLimit;
            for (const std::string& seen : aliases)
                loop = loop || plat::equal_nocase(seen, address);
            if (loop) {
                log_line(window, "[E] alias loop at %s", address.c_str());
                return 1;
            }
            if (names_list_file(value)) return add_list_members(address, value, dsn, list, aliases);
            aliases.push_back(address);
            int result = add_recipient_at(value, dsn, list, aliases);
            aliases.pop_back();
            return result;
        }
        user = address;
        host = bare_name_host(address);
    }
    return insert_recipient(user, host, list, dsn);
}

}  // namespace

recipient_list::recipient_list() {
    first = tail = new_tail();
}

recipient_record* recipient_list::new_tail() {
    storage.emplace_back();
    return &storage.back();
}

recipient_record* unlink_recipient(recipient_record* record) {
    if (record->prev) record->prev->next = record->next;
    if (record->next) record->next->prev = record->prev;
    return record->next;
}

recipient_record* first_recipient(recipient_record* record) {
    while (record && record->prev)
        record = record->prev;
    return record;
}

int add_recipient(std::string_view text, recipient_list& list) {
    std::vector<std::string> aliases;
    return add_recipient_at(text, recipient_dsn_of(text), list, aliases);
}

recipient_record* take_delivered(recipient_list& list, recipient_record* record, bool ours) {
    if (ours && wants_success_report(record->dsn)) list.delivered.push_back(record);
    return unlink_recipient(record);
}

int insert_recipient(std::string_view user, std::string_view host, recipient_list& list,
                     const recipient_dsn& dsn) {
    const plat::HWND window = plat::main_window();
    recipient_record* rec = list.tail;
    rec->user = std::string(user);
    rec->host = std::string(host);
    rec->status = status_new;
    rec->dsn = dsn;
    recipient_record* tail = list.new_tail();
    rec->next = tail;
    tail->prev = rec;
    list.tail = tail;
    if (debug())
        log_line(window, "[x] entry: %s - %s - %8lx - %8lx", rec->user.c_str(), rec->host.c_str(),
                 record_id(rec), record_id(tail));

    for (recipient_record* r = list.first; r && r != rec; r = r->next) {
        int by_host = plat::compare_nocase(rec->host, r->host);
        if (by_host < 0) {
            if (debug())
                log_line(window, "[x] inserting %s < %s", rec->host.c_str(), r->host.c_str());
            move_in_front(list, rec, r);
            return 1;
        }
        if (by_host > 0) continue;
        int by_user = plat::compare_nocase(rec->user, r->user);
        if (by_user < 0) {
            if (debug())
                log_line(window, "[x] inserting %s < %s", rec->user.c_str(), r->user.c_str());
            move_in_front(list, rec, r);
            return 1;
        }
        if (by_user == 0) {
            if (debug())
                log_line(window, "[x] duplicate %s - %s", rec->user.c_str(), rec->host.c_str());
            // The new record becomes the empty tail again.
            list.storage.pop_back();
            rec->next = nullptr;
            rec->user.clear();
            rec->host.clear();
            rec->dsn = {};
            list.tail = rec;
            return 1;
        }
    }
    return 1;
}

}  // namespace korvo
