// The profile service: INI files read and written with the Windows profile semantics the
// programs rely on. Section and key names compare without case; a missing key gives the
// default, a present but empty key gives "" (not the default); values are cut to size - 1;
// writing creates file, section and key; writing no text (nullptr) deletes the key.
// A bare "KORVO.INI" names the copy in the Windows directory (KORVO_WINDIR).
// Files are parsed once and cached, re-read when they change on disk (size, mtime, inode),
// looked at on disk once per file inside a ProfileBatch, and written through a temporary file and a
// rename, keeping comments and untouched lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

// One unit of work (an SMTP command, a queue entry): while it lives, this thread's reads look
// at each file's state on disk once, at the first read, instead of at every read. A change on
// disk made before the batch began is always seen; one made during it is seen by the next
// batch. Writes of this process are seen at once. Batches nest (the outermost one counts).
class ProfileBatch {
  public:
    ProfileBatch();
    ~ProfileBatch();
    ProfileBatch(const ProfileBatch&) = delete;
    ProfileBatch& operator=(const ProfileBatch&) = delete;
};

// Returns the number of characters stored in out (at most size - 1).
int get_private_profile_string(std::string_view section, std::string_view key,
                               const char* default_text, std::string& out, int size,
                               std::string_view file);
// The default for a missing key, else the decimal value at the start of the text
// (leading blanks and a sign allowed; no digits gives 0).
int get_private_profile_int(std::string_view section, std::string_view key, int default_value,
                            std::string_view file);
// value nullptr deletes the key. Returns false when the file cannot be written.
bool write_private_profile_string(std::string_view section, std::string_view key, const char* value,
                                  std::string_view file);

// The section names of the file in order, and the keys of one section in order.
std::vector<std::string> get_private_profile_sections(std::string_view file);
std::vector<std::string> get_private_profile_keys(std::string_view section, std::string_view file);
// Removes the section with every line up to the next section. False when the file cannot
// be written.
bool delete_private_profile_section(std::string_view section, std::string_view file);
// The Linux path of a profile file name (a bare name is in the Windows directory).
std::string profile_host_path(std::string_view file);

// Forgets every cached file (for tests).
void reset_profile_cache();

}  // namespace plat
