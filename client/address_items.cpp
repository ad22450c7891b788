// The address book's text rules (see address_book.h): how an item splits into a name and
// an address, the items Add makes, the Local view's items, the result of OK and the list
// files. Unreadable files contribute nothing; a list that cannot be written is reported.
// Pure functions and file access only; single thread.
#include <string>
#include <vector>

#include "client/address_book.h"
#include "common/config.h"
#include "common/host.h"
#include "platform/file.h"

namespace korvo::client {
namespace {

constexpr int kLinePiece = 120;           // list lines: pieces of 119 characters
constexpr int kFullNameCapacity = 50;     // FULLNAME: 49 characters
constexpr int kAliasValueCapacity = 150;  // [_aliases] values: 149 characters
constexpr std::size_t kAddName = 59;
constexpr std::size_t kAddAddress = 89;

std::string cut(std::string text, std::size_t limit) {
    if (text.size() > limit) text.resize(limit);
    return text;
}

// The text after the first open character, at most limit long, cut at the next close.
std::string between(const std::string& item, char open, char close, std::size_t limit) {
    std::size_t at = item.find(open);
    std::string rest = cut(item.substr(at + 1), limit);
    std::size_t end = rest.find(close);
    return end == std::string::npos ? rest : rest.substr(0, end);
}

std::string trim_end(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.pop_back();
    return text;
}

std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    auto in = plat::File::open(path, "r");
    if (!in) return lines;
    std::string piece;
    while (in->gets(piece, kLinePiece)) {
        std::size_t lf = piece.find('\n');
        if (lf != std::string::npos) piece.resize(lf);
        lines.push_back(piece);
    }
    return lines;
}

}  // namespace

ItemParts split_item(const std::string& item) {
    ItemParts p;
    bool angle = item.find('<') != std::string::npos;
    if (angle) p.address = between(item, '<', '>', kItemAddressLimit);
    if (item.find('"') != std::string::npos) {
        p.name = between(item, '"', '"', kItemNameLimit);
    } else if (item.find('(') != std::string::npos) {
        p.name = between(item, '(', ')', kItemNameLimit);
        if (p.address.empty()) p.address = cut(item.substr(0, item.find('(')), kItemAddressLimit);
    }
    if (p.name.empty() && angle) p.name = cut(item.substr(0, item.find('<')), kItemNameLimit);
    if (p.name.empty() && p.address.empty()) p.address = cut(item, kItemAddressLimit);
    p.name = trim_end(p.name);
    p.address = trim_end(p.address);
    return p;
}

std::string make_item(std::string name, std::string address) {
    name = cut(name, kAddName);
    address = cut(address, kAddAddress);
    if (address.empty()) return "";
    if (name.empty()) return "<" + address + ">";
    return "\"" + name + "\" <" + address + ">";
}

std::string join_items(const std::vector<std::string>& selected) {
    std::string result;
    for (const std::string& text : selected) {
        if (result.size() >= kResultCollectLimit) break;
        if (text.empty()) continue;
        std::size_t needed = text.size() + (result.empty() ? 0 : 1);
        if (result.size() + needed > kResultLimit) break;  // it would not fit the field
        if (!result.empty()) result += ',';
        result += text;
    }
    return result;
}

std::vector<std::string> local_items() {
    std::vector<std::string> items;
    for (const std::string& user : read_lines(mail_config.users_sys_path)) {
        std::string full = ini_string(user, "FULLNAME", "", kFullNameCapacity);
        items.push_back(full.empty() ? user : "\"" + full + "\" <" + user + ">");
    }
    for (std::string alias : read_lines(mail_config.aliases_sys_path)) {
        std::size_t blank = alias.find(' ');
        if (blank != std::string::npos) alias.resize(blank);
        std::string value = ini_string("_aliases", alias, "", kAliasValueCapacity);
        if (value.empty())
            items.push_back(alias);
        else if (value.find_first_of("\\/") != std::string::npos)
            items.push_back("Multiple recipients <" + alias + "@" + local_host_name + ">");
        else
            items.push_back("\"" + alias + "\" <" + value + ">");
    }
    return items;
}

std::vector<std::string> read_address_list(const std::string& path) {
    return read_lines(path);
}

bool write_address_list(const std::string& path, const std::vector<std::string>& items) {
    auto out = plat::File::open(path, "w");
    if (!out) return false;
    bool ok = true;
    for (const std::string& item : items)
        if (!item.empty()) ok = ok && out->write(item + "\n");
    return out->close() && ok;
}

}  // namespace korvo::client
