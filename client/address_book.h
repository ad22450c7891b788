// The address book's text rules, apart from its dialog: the Name and Address an item
// shows, the items of the Local view (users and aliases), the result text of OK, and the
// address list files. Pure functions over strings and files; unreadable files give no
// items and unwritable ones are skipped silently. Single thread.
#pragma once

#include <string>
#include <vector>

namespace korvo::client {

inline constexpr std::size_t kItemNameLimit = 70;
inline constexpr std::size_t kItemAddressLimit = 99;
inline constexpr std::size_t kResultCollectLimit = 450;
// The result replaces a To, CC or BCC field, which hands on at most 499 characters.
inline constexpr std::size_t kResultLimit = 499;

struct ItemParts {
    std::string name;
    std::string address;
};
// The Name and Address fields for a list item.
ItemParts split_item(const std::string& item);
// The item Add makes of the fields ("" when there is no address).
std::string make_item(std::string name, std::string address);
// The selected items joined by "," in list order, stopping before one that would not fit.
std::string join_items(const std::vector<std::string>& selected);
// The Local view: registered users with their full names, then the aliases.
std::vector<std::string> local_items();
// An address list file: one item per line (pieces of 119 characters).
std::vector<std::string> read_address_list(const std::string& path);
// Writes the non-empty items anew, one per line; false when the file could not be written.
[[nodiscard]] bool write_address_list(const std::string& path,
                                      const std::vector<std::string>& items);

}  // namespace korvo::client
