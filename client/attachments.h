// The attachment list of the message being composed (newest first), the binary test of an
// attached file, and the MIME parts written for the attachments: base64 in lines of 72
// characters, or the text as it is. Files that cannot be read are left out without a
// message. Not re-entrant: the list is program-wide, like the one message it belongs to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace korvo::client {

inline constexpr const char* kMimeBoundary = "==============_korvo_1_0_===";
inline constexpr int kBinaryProbeBytes = 1024;
inline constexpr int kBase64ChunkBytes = 54;  // one line of 72 characters
inline constexpr int kTextPartPiece = 140;    // text attachments: pieces of 139 characters

struct attachment {
    std::string path;
    bool binary = false;
};

// Newest first; attachment_count is raised by the callers of add_attachment.
extern std::vector<attachment> attachment_list;
extern std::uint16_t attachment_count;

// 1 when the file's first 1024 bytes hold a byte outside text (tab, LF, FF, CR, 32-127),
// unless the bytes above 127 are well-formed UTF-8 (text in any language).
int is_binary_file(std::string_view path);
// True when the whole file is ASCII (or cannot be read): the test for its charset label.
bool is_ascii_file(std::string_view path);
// Puts the file at the head of the list with its binary flag; reads OPT_ATTACH. 1 on success.
int add_attachment(plat::HWND owner, std::string_view path);
void clear_attachments();

// base64 of up to 54 bytes as one line (without its line break).
std::string base64_line(const unsigned char* data, std::size_t length);
// The name of a path without its directory (after the last "\", failing that the last "/").
std::string file_name_part(std::string_view path);

// Appends an empty line and one MIME part per attachment, newest first, to the file. False
// when a write failed or an attachment could not be read to its end.
[[nodiscard]] bool append_attachments(plat::HWND owner, const std::string& temp_file);

}  // namespace korvo::client
