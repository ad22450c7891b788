// Text in any language in a message: the tests for ASCII and well-formed UTF-8, the form of a
// text part (its charset and transfer encoding), quoted-printable lines, and RFC 2047 encoded
// words for the Subject and the display names of address lists. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

// How a text part is labelled and written.
struct text_form {
    bool utf8 = false;              // not ASCII: charset=utf-8 (else us-ascii)
    bool quoted_printable = false;  // written as quoted-printable (else 8bit when utf8)
};

// An encoded word holds at most this many bytes of text (its 52 base64 characters keep a
// folded header line under 78).
inline constexpr std::size_t kEncodedWordBytes = 39;
// Quoted-printable lines hold at most 76 characters (soft break included).
inline constexpr std::size_t kQuotedLineLimit = 76;

bool is_ascii(std::string_view text);
// True when text is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF). With cut_end, a sequence that the end of text cuts short is accepted (a probe
// of a file's first block).
bool is_utf8(std::string_view text, bool cut_end = false);
// The longest prefix of at most limit bytes that does not end inside a UTF-8 sequence.
std::size_t utf8_prefix(std::string_view text, std::size_t limit);
// The length of text without a UTF-8 sequence that its end cuts short.
std::size_t utf8_whole(std::string_view text);

// The form of a part holding text: ASCII stays us-ascii without encoding; other text is
// utf-8, quoted-printable when seven_bit.
text_form text_form_of(std::string_view text, bool seven_bit);
// "Content-Type: text/plain; charset=..." and, for UTF-8, the Content-Transfer-Encoding
// line; each line ends with "\n".
std::string text_part_header(const text_form& form);
// The text as the form writes it: unchanged, or quoted-printable with "\n" line ends (a
// text-mode file writes them as CR LF).
std::string encode_text(std::string_view text, const text_form& form);
std::string quoted_printable(std::string_view text);

// A header text as RFC 2047 words ("=?utf-8?B?...?="), separated by fold (e.g. "\n ");
// ASCII text is returned unchanged.
std::string header_words(std::string_view text, std::string_view fold);
// A parameter value (a file name) as "name=\"value\"", or as RFC 2231 "name*=utf-8''..."
// when it is not ASCII or holds a quote or backslash.
std::string mime_parameter(std::string_view name, std::string_view value);
// The elements of an address list, split at the commas outside quotes and angle brackets
// (each with its blanks, as written).
std::vector<std::string_view> split_address_list(std::string_view list);
// An address list with each bare name ("bob", "Bob <bob>") completed by "@" and the domain;
// addresses that have one, and everything else, stay as written.
std::string qualify_bare_names(std::string_view list, std::string_view domain);
// An address list ("Jörg <j@x.test>, bob") with each non-ASCII display name written as
// encoded words; quotes around such a name are dropped, the addresses are kept as written.
std::string encode_display_names(std::string_view list);

}  // namespace korvo
