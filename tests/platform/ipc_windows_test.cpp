// Windows of other programs: registration under the runtime directory, find_window and
// post_message across two processes (tests/platform/helpers/ipc_peer.cpp is the other
// one), stale registrations of dead programs, and a runtime directory that is not safe.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tests/platform/event_fixture.h"
#include "tests/support/support.h"

using namespace plat;
using korvo_test::EventTest;
namespace fs = std::filesystem;

namespace {

class IpcTest : public EventTest {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "korvo-ipc-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        run_dir_ = root_ + "/run";
        ::setenv("KORVO_RUNTIME_DIR", run_dir_.c_str(), 1);
        EventTest::SetUp();
    }
    void TearDown() override {
        EventTest::TearDown();
        ::unsetenv("KORVO_RUNTIME_DIR");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    korvo_test::Env env() const {
        return {{"KORVO_RUNTIME_DIR", run_dir_}, {"KORVO_UI", "headless"}};
    }

    // A socket file bound at path and closed again: what a program that died leaves.
    static void leave_dead_socket(const std::string& path) {
        int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }

    static int dead_pid() {
        pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        ::waitpid(pid, nullptr, 0);
        return pid;
    }

    std::string root_, run_dir_;
};

}  // namespace

TEST_F(IpcTest, PostReachesAWindowOfAnotherProgram) {
    korvo_test::Process peer("korvo_ipc_peer", {"KORVOPEER"}, env());
    ASSERT_TRUE(peer.started());
    ASSERT_TRUE(korvo_test::wait_until(
        [&] { return peer.stdout_text().find("ready") != std::string::npos; }));

    HWND proxy = find_window("korvopeer");
    ASSERT_NE(proxy, 0u);
    EXPECT_EQ(find_window("KORVOPEER"), proxy);  // the same proxy each time
    EXPECT_EQ(window_class(proxy), "KORVOPEER");
    bring_window_to_top(proxy);  // handled by the owner, never seen by its procedure
    // Only window commands cross: a private message number from outside is dropped.
    ASSERT_TRUE(post_message(proxy, WM_USER + 3, 7, -5));
    ASSERT_TRUE(post_message(proxy, WM_COMMAND, 7, -5));
    ASSERT_TRUE(post_message(proxy, WM_COMMAND, 11111, 0));
    ASSERT_TRUE(peer.wait_exit());
    EXPECT_EQ(peer.exit_code(), 0);
    EXPECT_EQ(peer.stdout_text(), "ready\n273 7 -5\n273 11111 0\n");

    EXPECT_TRUE(korvo_test::list_dir(run_dir_).empty());  // unregistered on the way out
    EXPECT_FALSE(post_message(proxy, WM_COMMAND, 11111, 0));
    EXPECT_FALSE(is_window(proxy));
    EXPECT_EQ(find_window("KORVOPEER"), 0u);
}

// A program registered under another runtime directory is found there by name, with its
// process id, and not in ours.
TEST_F(IpcTest, AWindowUnderAnotherRuntimeDirectoryIsFoundThereWithItsProcessId) {
    const std::string other = root_ + "/other-run";
    ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
    korvo_test::Process peer("korvo_ipc_peer", {"KORVOPEER"},
                             {{"KORVO_RUNTIME_DIR", other}, {"KORVO_UI", "headless"}});
    ASSERT_TRUE(korvo_test::wait_until(
        [&] { return peer.stdout_text().find("ready") != std::string::npos; }));
    EXPECT_EQ(runtime_directory(), run_dir_);
    EXPECT_EQ(find_window("KORVOPEER"), 0u);
    HWND proxy = find_window_in(other, "korvopeer");
    ASSERT_NE(proxy, 0u);
    EXPECT_EQ(window_process_id(proxy), peer.pid());
    EXPECT_EQ(window_process_id(recorder("LOCALONE")), 0);  // our own window: no other pid
    ASSERT_TRUE(post_message(proxy, WM_COMMAND, 11111, 0));
    ASSERT_TRUE(peer.wait_exit());
    EXPECT_EQ(peer.stdout_text(), "ready\n273 11111 0\n");
}

TEST_F(IpcTest, StopSignalClosesTheOtherProgramsMainWindow) {
    korvo_test::Process peer("korvo_ipc_peer", {"KORVOPEER"}, env());
    ASSERT_TRUE(korvo_test::wait_until(
        [&] { return peer.stdout_text().find("ready") != std::string::npos; }));
    peer.signal(SIGTERM);
    ASSERT_TRUE(peer.wait_exit());
    EXPECT_EQ(peer.exit_code(), 0);
    EXPECT_EQ(peer.stdout_text(), "ready\n16 0 0\n");  // WM_CLOSE
}

// A program whose loop hangs still ends on a second stop signal, the default way.
TEST_F(IpcTest, SecondStopSignalEndsAHungProgram) {
    korvo_test::Process peer("korvo_ipc_peer", {"KORVOPEER", "stuck"}, env());
    ASSERT_TRUE(korvo_test::wait_until(
        [&] { return peer.stdout_text().find("ready") != std::string::npos; }));
    peer.signal(SIGTERM);
    peer.signal(SIGINT);
    ASSERT_TRUE(peer.wait_exit());
    EXPECT_TRUE(peer.exit_code() == 128 + SIGTERM || peer.exit_code() == 128 + SIGINT)
        << peer.exit_code();
}

TEST_F(IpcTest, StaleRegistrationsAreIgnoredAndRemoved) {
    recorder("LOCALONE");  // makes the directory
    const std::string dead = run_dir_ + "/KORVO." + std::to_string(dead_pid()) + ".1";
    const std::string no_listener = run_dir_ + "/KORVO." + std::to_string(getppid()) + ".2";
    const std::string not_socket = run_dir_ + "/KORVO." + std::to_string(getppid()) + ".3";
    const std::string unrelated = run_dir_ + "/notes.txt";
    leave_dead_socket(dead);
    leave_dead_socket(no_listener);  // a live process id, but nobody reads the socket
    korvo_test::write_file(not_socket, "x");
    korvo_test::write_file(unrelated, "x");

    EXPECT_EQ(find_window("KORVO"), 0u);
    EXPECT_FALSE(korvo_test::exists(dead));
    EXPECT_FALSE(korvo_test::exists(no_listener));
    EXPECT_FALSE(korvo_test::exists(not_socket));
    EXPECT_TRUE(korvo_test::exists(unrelated));
}

TEST_F(IpcTest, TopLevelWindowsRegisterUntilDestroyed) {
    HWND w = recorder("KORVOD");
    HWND child_parent = recorder("OWNER");
    WindowSpec child;
    child.class_name = "CHILDWND";
    child.parent = child_parent;
    create_window(child);

    struct stat st {};
    ASSERT_EQ(::stat(run_dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string mine = "KORVOD." + std::to_string(getpid()) + "." + std::to_string(w);
    auto names = korvo_test::list_dir(run_dir_);
    EXPECT_EQ(names.size(), 2u);  // KORVOD and OWNER; children are not registered
    ASSERT_EQ(::stat((run_dir_ + "/" + mine).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(find_window("KORVOD"), w);  // our own window, not a proxy of it

    destroy_window(w);
    EXPECT_FALSE(korvo_test::exists(run_dir_ + "/" + mine));
    EXPECT_EQ(find_window("KORVOD"), 0u);
}

TEST_F(IpcTest, RuntimeDirectoryOthersCouldEnterIsMadePrivateOrRefused) {
    // Ours but open to everyone: closed to 0700 before use.
    fs::create_directory(run_dir_);
    ::chmod(run_dir_.c_str(), 0777);
    recorder("KORVOD");
    struct stat st {};
    ASSERT_EQ(::stat(run_dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    reset_event_layer();

    // A symbolic link (someone else may own where it points): never used.
    std::string target = root_ + "/elsewhere";
    fs::create_directory(target);
    ::chmod(target.c_str(), 0700);
    std::string link = root_ + "/link";
    fs::create_directory_symlink(target, link);
    ::setenv("KORVO_RUNTIME_DIR", link.c_str(), 1);
    recorder("KORVOD");
    EXPECT_TRUE(korvo_test::list_dir(target).empty());
    EXPECT_EQ(find_window("NOBODY"), 0u);
}
