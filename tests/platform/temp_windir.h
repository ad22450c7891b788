// A temporary Windows directory for the platform tests: KORVO_WINDIR points at a fresh
// folder for the life of the object, and the profile cache is dropped on both ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/profile.h"

namespace korvo_test {

class TempWindir {
  public:
    TempWindir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "korvo-plat-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        ::setenv("KORVO_WINDIR", root_.c_str(), 1);
        plat::reset_profile_cache();
    }
    ~TempWindir() {
        plat::reset_profile_cache();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::string& path() const { return root_; }
    std::string file(const std::string& name) const { return root_ + "/" + name; }

    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

  private:
    std::string root_;
};

}  // namespace korvo_test
