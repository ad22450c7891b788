// The profile reader and writer over any INI file text. Properties: a value read is never
// longer than its size allows; a key written reads back as written; and writing a key
// changes what no other key of the file reads.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/profile.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int kReadSize = 144;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Every (section, key) the text seems to name, read or not: the names to compare.
std::vector<std::pair<std::string, std::string>> names_in(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> names;
    std::string section;
    while (!text.empty() && names.size() < 64) {
        std::size_t lf = text.find('\n');
        std::string_view line = trim(text.substr(0, lf));
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (!line.empty() && line.front() == '[') {
            section = std::string(trim(line.substr(1, line.find(']') - 1)));
        } else if (std::size_t eq = line.find('='); eq != std::string_view::npos) {
            names.emplace_back(section, std::string(trim(line.substr(0, eq))));
        }
    }
    return names;
}

std::string read(const std::string& section, const std::string& key, const std::string& file) {
    std::string out;
    const int n = plat::get_private_profile_string(section, key, "\x01", out, kReadSize, file);
    FUZZ_CHECK(n == static_cast<int>(out.size()) && n < kReadSize, section + "/" + key);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvo_test::MailTree& tree = korvo_fuzz::tree("NSD");
    const std::string file = tree.root() + "/FUZZ.INI";
    const std::string_view text = korvo_fuzz::text(data, size);
    korvo_test::write_file(file, std::string(text));
    plat::reset_profile_cache();

    const auto names = names_in(text);
    std::vector<std::string> before;
    for (const auto& [section, key] : names)
        before.push_back(read(section, key, file));
    plat::get_private_profile_int("_SMTP", "TIMER", 30, file);

    // A key of a section the text names (or a new one), with a value made of the text.
    const std::string section = names.empty() ? "_Fuzz" : names.front().first;
    const std::string key = "FuzzKey";
    std::string value(trim(text.substr(0, std::min<std::size_t>(text.size(), 40))));
    for (char& c : value)
        if (c == '\n' || c == '\r' || c == '\0') c = '.';
    value = std::string(trim(value));
    if (section.find_first_of("]\n\r") != std::string::npos || trim(section) != section) return 0;
    if (!plat::write_private_profile_string(section, key, value.c_str(), file)) return 0;
    FUZZ_CHECK(read(section, key, file) == value, section + "/" + key + "=" + value);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& [s, k] = names[i];
        if (plat::equal_nocase(k, key)) continue;
        FUZZ_CHECK(read(s, k, file) == before[i], s + "/" + k + " was " + before[i]);
    }
    return 0;
}
