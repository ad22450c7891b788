// Shared test fixtures: temporary mail trees, started programs, deadlines, raw files.
// See support.h for the API. Single-threaded; every failure is a return value.
#include "tests/support/support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/config.h"
#include "platform/process.h"
#include "platform/profile.h"

// Gives tests a private mail tree and runs programs against it. MailTree builds the directories,
// points this process's environment at them and puts the old values back at its end; env() hands
// the same settings to a Process, which spawns a program with its output going to files. All
// waiting goes through wait_until(), and a child's exit status is collected in one place, reap().
// Because MailTree changes the process-wide environment, trees whose lifetimes overlap must end in
// reverse order of creation.
extern char** environ;

namespace korvo_test {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << bytes;
    return static_cast<bool>(out.flush());
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat() does not follow links, so a symbolic link whose target is gone still counts as
    // existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With ec passed in, a directory that can't be opened gives an empty list instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(dir, ec))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Expects bare "\n" input: "a\n" becomes "a\r\n", but text that already has CR LF would
        // get a second CR.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // The predicate is tested before the clock, so it runs at least once even with a deadline
        // of 0.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(5ms);
    }
}

namespace {

// The variables a MailTree saves and restores; one that its constructor changes must be listed
// here, or the change outlives the tree.
const char* const kTreeEnv[] = {"KORVO_WINDIR",   "KORVO_RUNTIME_DIR", "XDG_RUNTIME_DIR",
                                "KORVO_RESOLVER", "KORVO_UI",          "KORVO_CONSOLE"};

void make_private_dir(const std::string& path) {
    fs::create_directories(path);
    ::chmod(path.c_str(), 0700);
}

std::string bin_dir() {
    // The environment variable takes precedence over the built-in directory; an empty value counts
    // as unset.
    if (const char* d = std::getenv("KORVO_BIN_DIR"); d && *d) return d;
#ifdef KORVO_BIN_DIR
    return KORVO_BIN_DIR;
#else
    return ".";
#endif
}

}  // namespace

MailTree::MailTree(const std::vector<std::string>& users) {
    std::string pattern = (fs::temp_directory_path() / "korvo-tree-XXXXXX").string();
    // mkdtemp() replaces the X's in place, so pattern holds the real directory name afterwards.
    if (::mkdtemp(pattern.data())) root_ = pattern;
    windir_ = root_ + "/windows";
    mail_dir_ = root_ + "/mail";
    fs::create_directories(windir_);
    for (const char* sub : {"/SPOOL", "/users", "/CFG"})
        fs::create_directories(mail_dir_ + sub);
    make_private_dir(root_ + "/run");
    make_private_dir(root_ + "/xdg");

    // Must run before the setenv calls below. A variable that was unset gets no entry, which tells
    // the destructor to unset it again.
    for (const char* name : kTreeEnv)
        if (const char* v = std::getenv(name)) saved_env_[name] = v;
    ::setenv("KORVO_WINDIR", windir_.c_str(), 1);
    ::setenv("KORVO_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ + "/xdg").c_str(), 1);
    ::setenv("KORVO_RESOLVER", "hosts", 1);
    ::setenv("KORVO_UI", "headless", 1);
    ::unsetenv("KORVO_CONSOLE");
    plat::reset_profile_cache();

    // Written as a plain file, not through the profile service, hence the cache reset after it and
    // before add_user() makes its profile writes.
    write_file(ini_file(), crlf("[_GLOBAL]\nMAILDIR=" + mail_dir_ + "\n"));
    plat::reset_profile_cache();
    write_file(windir_ + "/HOSTS", "127.0.0.1 localhost\n");
    write_file(windir_ + "/SERVICES", "smtp 25/tcp mail\n");
    write_file(windir_ + "/PROTOCOL", "ip 0 IP\ntcp 6 TCP\nudp 17 UDP\n");
    for (const std::string& u : users)
        add_user(u);
    // add_user() has already done this for each user; the call matters for an empty user list,
    // where USERS.SYS would otherwise not exist.
    write_users_sys();
}

MailTree::~MailTree() {
    plat::reset_profile_cache();
    for (const char* name : kTreeEnv) {
        auto it = saved_env_.find(name);
        if (it == saved_env_.end())
            ::unsetenv(name);
        else
            ::setenv(name, it->second.c_str(), 1);
    }
    std::error_code ec;
    // root_ is empty when mkdtemp() failed, and then there is no tree to remove.
    if (!root_.empty()) {
        // Lock files are created read-only; the tree removal needs them writable.
        for (auto it = fs::recursive_directory_iterator(root_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            ::chmod(it->path().c_str(), it->is_directory() ? 0700 : 0600);
        fs::remove_all(root_, ec);
    }
}

void MailTree::ini(const std::string& section, const std::string& key, const char* value) {
    plat::write_private_profile_string(section, key, value, ini_file());
}

void MailTree::write_users_sys() {
    std::string text;
    for (const std::string& u : users_)
        text += u + "\n";
    write_file(cfg_dir() + "/USERS.SYS", crlf(text));
}

void MailTree::add_user(const std::string& user, const std::string& mailaddr_host) {
    users_.push_back(user);
    fs::create_directories(user_dir(user));
    ini(user, "MAILADDR", (user + "@" + mailaddr_host).c_str());
    // The file is rewritten whole from users_, so it keeps the order in which users were added.
    write_users_sys();
}

void MailTree::alias(const std::string& name, const std::string& value) {
    ini("_aliases", name, value.c_str());
}

std::string MailTree::list(const std::string& name, const std::vector<std::string>& members) {
    std::string text;
    for (const std::string& m : members)
        text += m + "\n";
    std::string path = cfg_dir() + "/" + name + ".lst";
    write_file(path, crlf(text));
    // The alias value is the full path, so list("staff", ...) makes the alias staff point to
    // CFG/staff.lst under the mail directory.
    alias(name, path);
    return path;
}

void MailTree::hosts(const std::vector<std::string>& lines) {
    // Each call replaces the file, keeping only the localhost line; names from an earlier call are
    // gone.
    std::string text = "127.0.0.1 localhost\n";
    for (const std::string& l : lines)
        text += l + "\n";
    write_file(windir_ + "/HOSTS", text);
}

void MailTree::smtp_port(int port) {
    write_file(windir_ + "/SERVICES", "smtp " + std::to_string(port) + "/tcp mail\n");
}

void MailTree::load(const char* tag) {
    plat::reset_profile_cache();
    // Both globals go back to their defaults first, so that a setting read by an earlier load()
    // can't linger when its key is no longer in the INI file.
    korvo::mail_config = korvo::MailConfig{};
    korvo::program_settings = korvo::ProgramSettings{};
    korvo::load_config(0, tag);
    korvo::read_program_settings();
}

Env MailTree::env(const Env& extra) const {
    Env e;
    for (char** p = environ; *p; ++p) {
        std::string kv = *p;
        // Split at the first "=", since a value may hold more of them: "A=b=c" gives A the value
        // "b=c".
        auto eq = kv.find('=');
        if (eq != std::string::npos) e[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    e["KORVO_WINDIR"] = windir_;
    e["KORVO_RUNTIME_DIR"] = root_ + "/run";
    e["XDG_RUNTIME_DIR"] = root_ + "/xdg";
    e["KORVO_RESOLVER"] = "hosts";
    e["KORVO_UI"] = "headless";
    e.erase("DISPLAY");
    // Applied last, so a test can override the tree's own settings or put DISPLAY back.
    for (const auto& [k, v] : extra)
        e[k] = v;
    return e;
}

Process::Process(const std::string& program, const std::vector<std::string>& args, const Env& env,
                 const std::string& cwd) {
    std::string pattern = (fs::temp_directory_path() / "korvo-proc-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    dir_ = pattern;
    out_path_ = dir_ + "/stdout";
    err_path_ = dir_ + "/stderr";
    // A name with a slash is used as it stands; a bare name is looked for in bin_dir(), not in
    // PATH.
    std::string exe = program.find('/') != std::string::npos ? program : bin_dir() + "/" + program;

    std::vector<std::string> argv_s{exe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // argv points into the strings of argv_s, so that vector must be complete first: growing it
    // later could move the strings and leave dangling pointers. The same holds for env_s and envp.
    std::vector<char*> argv;
    for (std::string& a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (const auto& [k, v] : env)
        env_s.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& kv : env_s)
        envp.push_back(kv.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Files rather than pipes: the child can't block on a full pipe, and its output can be read
    // while it runs as well as after it ends.
    posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The change of directory happens in the child before the program is executed, so a relative
    // program path is resolved from cwd.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    // On failure pid_ stays -1, which makes started() false and the other methods do nothing.
    if (::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

Process::~Process() {
    if (pid_ > 0 && exit_code_ < 0) {
        ::kill(pid_, SIGKILL);
        // Blocks until the killed child is collected, so no zombie is left and its files can be
        // removed.
        reap(true);
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

void Process::reap(bool block) {
    // A child can be waited for only once; after that its pid may belong to another process, so
    // the stored exit code ends all further waiting.
    if (pid_ <= 0 || exit_code_ >= 0) return;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    // waitpid() gives 0 while the child still runs, and exit_code_ then stays -1. A child ended by
    // SIGKILL (9) gets 128 + 9 = 137.
    if (r == pid_) {
        if (WIFEXITED(status))
            exit_code_ = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            exit_code_ = 128 + WTERMSIG(status);
    }
}

bool Process::running() {
    reap(false);
    return pid_ > 0 && exit_code_ < 0;
}

bool Process::wait_exit(std::chrono::milliseconds deadline) {
    if (pid_ <= 0) return false;
    // running() collects the child as it polls, so exit_code() is already set when this returns
    // true.
    return wait_until([this] { return !running(); }, deadline);
}

void Process::signal(int sig) {
    // The running() check collects a child that has ended, so the signal can't reach a stranger
    // that was given the same pid.
    if (running()) ::kill(pid_, sig);
}

std::string Process::stdout_text() const {
    return read_file(out_path_);
}
std::string Process::stderr_text() const {
    return read_file(err_path_);
}

ProcessIdentity own_process_identity() {
    ProcessIdentity id;
    // The identity text is read as four fields separated by white space, in the order pid, start,
    // boot, host.
    std::istringstream(plat::process_identity()) >> id.pid >> id.start >> id.boot >> id.host;
    return id;
}

std::string ended_process_identity() {
    pid_t child = ::fork();
    // _exit() skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be written twice. The parent then waits for the child, so its pid no longer
    // names even a zombie.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    ProcessIdentity id = own_process_identity();
    // Only the pid is the child's; start, boot and host are this process's own, so the identity
    // looks like one from this machine and this boot.
    return std::to_string(child) + " " + id.start + " " + id.boot + " " + id.host;
}

}  // namespace korvo_test
