// Lookup of users, aliases and lists, and the writer of the envelope lines (S and R) of new
// messages. Reads USERS.SYS, [_aliases] and list files on every call (nothing is cached, so
// changes by the administrator count at once). Failures are logged and end the expansion of
// that one address; nothing throws. Re-entrant: no state is kept between calls.
#include "delivery/lookup.h"

#include <memory>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/host.h"
#include "common/log.h"
#include "common/queue_line.h"
#include "platform/event.h"
#include "platform/text.h"

namespace korvo {

namespace {

std::string_view cut_at(std::string_view text, char c) {
    const auto at = text.find(c);
    return at == std::string_view::npos ? text : text.substr(0, at);
}

// Removes the comments in parentheses (to the next ")" or the end) and every blank outside.
std::string drop_comments_and_blanks(std::string_view text) {
    std::string out;
    bool in_comment = false;
    for (char c : text) {
        if (in_comment) {
            in_comment = c != ')';
        } else if (c == '(') {
            in_comment = true;
        } else if (c != ' ') {
            out += c;
        }
    }
    return out;
}

bool client_form() {
    return program_settings.program == Program::client;
}

// The aliases being expanded, outermost first: a name met again, or a chain as long as
// kAliasDepthLimit, is an alias loop.
using AliasChain = std::vector<std::string>;

bool is_alias_loop(const AliasChain& chain, std::string_view name) {
    if (static_cast<int>(chain.size()) >= kAliasDepthLimit) return true;
    for (const auto& seen : chain) {
        if (plat::equal_nocase(seen, name)) return true;
    }
    return false;
}

bool expand_list_at(plat::File& entry, std::string_view list, AliasChain& chain);

// Writes one member line per line of the list file; members are not expanded further.
// False when a line could not be written (a list that cannot be opened writes nothing).
bool write_list_file(plat::File& entry, char tag, const std::string& path) {
    auto lines = list_file_lines(path);
    if (!lines) {
        log_line(plat::main_window(), "[E] failed to open %s", path.c_str());
        return true;
    }
    bool ok = true;
    for (const std::string& line : *lines) {
        if (static_cast<int>(line.size()) > kListLineSkip)
            ok = write_envelope_line(entry, tag, line) && ok;
    }
    return ok;
}

// False when a line could not be written; an alias loop is logged and writes nothing.
bool expand_at(plat::File& entry, char tag, std::string_view text, AliasChain& chain) {
    const bool client = client_form();
    std::string_view part = cut_at(cut_at(text, '\n'), '>');
    if (const auto lt = part.find('<'); lt != std::string_view::npos) part = part.substr(lt + 1);
    std::string name(part);
    if (name.find('(') != std::string::npos) name = drop_comments_and_blanks(name);

    if (client) {
        const auto at = name.find('@');
        if (at != std::string::npos && plat::equal_nocase(name.substr(at + 1), local_host_name)) {
            name.erase(at);
        }
    }
    if (name.find('@') != std::string::npos) return write_envelope_line(entry, tag, name);

    if (client) log_line(plat::main_window(), "[x] doing alias lookup for %s", name.c_str());
    std::string value;
    if (find_alias(name, kBuilderAliasSize, value)) {
        log_line(plat::main_window(), "[x] found alias %s", value.c_str());
        if (is_alias_loop(chain, name)) {
            log_line(plat::main_window(), "[E] alias loop at %s", name.c_str());
            return true;
        }
    } else if (client && is_list_file(name)) {
        value = name;
    } else {
        return write_envelope_line(entry, tag, name);
    }
    if (client) log_line(plat::main_window(), "[x] working with %s", value.c_str());

    if (is_list_file(value)) return write_list_file(entry, tag, value);
    chain.push_back(name);
    const bool ok = expand_list_at(entry, value, chain);
    chain.pop_back();
    return ok;
}

bool expand_list_at(plat::File& entry, std::string_view list, AliasChain& chain) {
    const bool quotes = client_form();
    bool quoted = false;
    std::size_t start = 0;
    bool ok = true;
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size()) {
            if (quotes && list[i] == '"') quoted = !quoted;
            if (list[i] != ',' || quoted) continue;
        }
        const auto element = list.substr(start, i - start);
        if (!element.empty()) ok = expand_at(entry, 'R', element, chain) && ok;
        start = i + 1;
    }
    return ok;
}

}  // namespace

bool is_registered_user(std::string_view name) {
    return registered_user(name).value_or(true);
}

bool is_list_file(std::string_view value) {
    if (!names_list_file(value)) return false;
    return plat::File::open(value, "r") != nullptr;
}

bool write_envelope_line(plat::File& entry, char tag, std::string_view address) {
    const std::string_view text = cut_at(address, '\n');
    std::string_view addr = text;
    if (const auto lt = text.find('<'); lt != std::string_view::npos) addr = text.substr(lt + 1);
    if (addr.empty()) return true;
    std::string line(1, tag);
    line += '<';
    line += addr;
    if (text.find('>') == std::string_view::npos) line += '>';
    if (!queue_line_fits(line)) {
        // Never split: the reader would take the line's tail for a line of its own.
        log_line(plat::main_window(), "[E] address too long for the queue: %s", line.c_str() + 1);
        return false;
    }
    line += '\n';
    return entry.write(line);
}

bool expand_address(plat::File& entry, char tag, std::string_view address) {
    AliasChain chain;
    return expand_at(entry, tag, address, chain);
}

int expand_address_list(plat::File& entry, std::string_view list) {
    AliasChain chain;
    return expand_list_at(entry, list, chain) ? 1 : 0;
}

}  // namespace korvo
