// Fault points for tests of the file layer's durability: this test program's own fsync()
// and rename() stand in front of the C library's (the program's libraries are linked into
// it, so their calls come here). By default both pass through; a test can have the fsync of
// chosen files fail with EIO, run its own step just before a rename (to make a race happen
// at that moment), and can read the order in which files were synced and renamed.
//
//   korvo_test::FaultScope faults;            // cleared again at the end of the scope
//   faults.fail_fsync("/SPOOL");              // fsync of any path ending in "/SPOOL" fails
//   ... faults.events() ...                   // {"fsync /.../X.new12", "rename /a /b", ...}
//
// Paths are the files' Linux paths as /proc/self/fd names them (a directory's own path for a
// directory sync). Single-threaded use only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace korvo_test {

class FaultScope {
  public:
    FaultScope();
    ~FaultScope();
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;

    // Every later fsync of a path that ends in the text fails with EIO.
    void fail_fsync(const std::string& path_part);
    // Runs the step (with the rename's source path) before each later rename.
    void before_rename(std::function<void(const std::string& from)> step);
    // "fsync <path>" and "rename <from> <to>" in the order they happened in this scope.
    std::vector<std::string> events() const;
};

}  // namespace korvo_test
