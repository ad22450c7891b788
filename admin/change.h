// One change of the mail tree's registers, made whole or not at all: replaced text files
// (USERS.SYS, ALIASES.SYS, list files), keys and sections of KORVO.INI written through the
// profile service, and new directories. commit() writes every new file beside its old one
// first; only when all are written does it change KORVO.INI, create the directories and put
// the new files in place, undoing what it did when a later step fails. The register files
// are locked (the lock files every program honours) from lock() until the change ends.
// Not re-entrant; one change at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvo::admin {

class Change {
  public:
    Change() = default;
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    ~Change();

    // Takes the lock of a file this change will replace; false (and a failure line) when it
    // stays taken.
    bool lock(const std::string& dos_path);
    // The whole new text of a file, one line per element.
    void replace(const std::string& dos_path, std::vector<std::string> lines);
    // A key of KORVO.INI: a value writes it, nullopt deletes it.
    void set_key(const std::string& section, const std::string& key,
                 std::optional<std::string> value);
    void drop_section(const std::string& section);
    void make_directory(const std::string& dos_path);

    // Applies everything; on failure every file is as it was and failure names the step.
    bool commit(std::string& failure);

  private:
    struct Replacement {
        std::string path;
        std::vector<std::string> lines;
        std::string temp;
        std::optional<std::string> old_text;  // nullopt: the file did not exist
        bool placed = false;
    };
    struct KeyChange {
        std::string section;
        std::string key;  // empty: drop the whole section
        std::optional<std::string> value;
    };
    bool write_temps(std::string& failure);
    bool apply_ini(std::string& failure);
    bool make_directories(std::string& failure);
    bool place_files(std::string& failure);
    void undo();

    std::vector<int> lock_slots_;
    std::vector<Replacement> files_;
    std::vector<KeyChange> keys_;
    std::vector<std::string> directories_;
    std::vector<std::string> created_;
    std::optional<std::string> old_ini_;  // the INI's bytes before the change
    bool ini_existed_ = false;
    bool ini_touched_ = false;
};

// The lines of a text file as the other programs read them (line breaks cut); nullopt when
// it cannot be opened.
std::optional<std::vector<std::string>> read_lines(const std::string& dos_path);

}  // namespace korvo::admin
