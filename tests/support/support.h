// Shared test fixtures: a temporary mail tree, started programs, deadlines and raw files.
//
//   MailTree tree({"alice", "bob"});   // temp KORVO_WINDIR, KORVO.INI, mail tree, USERS.SYS
//   tree.ini("_SMTP", "GATE", "remote.test");   // profile write (nullptr deletes the key)
//   tree.alias("postmaster", "alice");  tree.list("staff", {"alice", "<bob>"});
//   tree.hosts({"127.0.0.1 remote.test"});  tree.smtp_port(2525);
//   tree.load("NSD");                   // load_config in this process (reads the tree)
//   Process p("korvod1", {"-qr"}, tree.env());  p.wait_exit(10s);  p.stdout_text();
//   wait_until([&] { return exists(tree.spool() + "/x"); }, 5s);
//
// The tree lives under one temporary directory removed on destruction. It sets, for this
// process and for tree.env(): KORVO_WINDIR, KORVO_RUNTIME_DIR and XDG_RUNTIME_DIR (cross-process
// windows stay inside the tree), KORVO_RESOLVER=hosts (no DNS query), KORVO_UI=headless.
// MAILDIR is the Linux absolute path tree.mail_dir(); its SPOOL, users and CFG folders exist.
// Paths returned are Linux paths; spool_dos() is the spool as the programs write it.
// Nothing throws; helpers report failure through their return values.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace korvo_test {

using namespace std::chrono_literals;
using Env = std::map<std::string, std::string>;

// Binary file helpers on Linux paths. read_file gives "" for a missing file.
std::string read_file(const std::string& path);
bool write_file(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
// Names (not paths) of the files in a directory, sorted.
std::vector<std::string> list_dir(const std::string& dir);
// Text with every "\n" turned into CR LF, as the programs write text files.
std::string crlf(const std::string& text);

// Polls the predicate (about every 5 ms) until it holds or the deadline passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = 10s);

class MailTree {
  public:
    explicit MailTree(const std::vector<std::string>& users = {"alice", "bob"});
    ~MailTree();
    MailTree(const MailTree&) = delete;
    MailTree& operator=(const MailTree&) = delete;

    const std::string& root() const { return root_; }
    const std::string& windir() const { return windir_; }
    std::string ini_file() const { return windir_ + "/KORVO.INI"; }
    const std::string& mail_dir() const { return mail_dir_; }  // also the MAILDIR value
    std::string spool() const { return mail_dir_ + "/SPOOL"; }
    std::string spool_dos() const { return mail_dir_ + "\\SPOOL"; }
    std::string users_dir() const { return mail_dir_ + "/users"; }
    std::string cfg_dir() const { return mail_dir_ + "/CFG"; }
    std::string syslog() const { return spool() + "/SYSLOG.TXT"; }
    std::string user_dir(const std::string& user) const { return users_dir() + "/" + user; }

    // Writes one key of KORVO.INI through the profile service (nullptr deletes it).
    void ini(const std::string& section, const std::string& key, const char* value);
    // Registers a user: USERS.SYS line, user directory, MAILADDR user@<mailaddr_host>.
    void add_user(const std::string& user, const std::string& mailaddr_host = "localhost");
    void alias(const std::string& name, const std::string& value);
    // Writes a list file "<name>.lst" in the CFG folder (one member per line, CR LF) and an
    // alias naming it; returns the list file's path.
    std::string list(const std::string& name, const std::vector<std::string>& members);
    // The stack's HOSTS file ("address name" lines) and the smtp port in its SERVICES file.
    void hosts(const std::vector<std::string>& lines);
    void smtp_port(int port);

    // Runs load_config for the given program tag in this process (the settings of the
    // program are read as that program does).
    void load(const char* tag = "NSD");
    // The environment for a program started on this tree (the current one, overridden).
    Env env(const Env& extra = {}) const;

  private:
    std::string root_, windir_, mail_dir_;
    std::vector<std::string> users_;
    std::map<std::string, std::string> saved_env_;
    void write_users_sys();
};

// A built program (from KORVO_BIN_DIR) started with arguments and an environment; stdout and
// stderr go to files. Killed (SIGKILL) and reaped on destruction if still running.
class Process {
  public:
    Process(const std::string& program, const std::vector<std::string>& args, const Env& env,
            const std::string& cwd = "");
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }
    // Waits for the program to end; false when it still runs at the deadline.
    bool wait_exit(std::chrono::milliseconds deadline = 20s);
    bool running();
    int exit_code() const { return exit_code_; }  // -1 until ended; 128+n for signal n
    void signal(int sig);
    std::string stdout_text() const;
    std::string stderr_text() const;

  private:
    int pid_ = -1;
    int exit_code_ = -1;
    std::string out_path_, err_path_, dir_;
    void reap(bool block);
};

// The fields of this process's identity as lock files record it (pid, start, boot, host),
// and the identity of a child that has already ended: a lock owner that no longer runs.
struct ProcessIdentity {
    std::string pid, start, boot, host;
};
ProcessIdentity own_process_identity();
std::string ended_process_identity();

}  // namespace korvo_test
