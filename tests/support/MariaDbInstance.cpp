/*
 * Runs a private MariaDB server as a child process and sends it statements over an admin
 * connection. The constructor settles the port, makes a run directory, fills a data directory that
 * holds no server from a template built once per process, and calls Start, which forks the server
 * and polls its socket until root can log in. Statements use a TCP connection that is opened on
 * first use and kept in admin_; stopping or killing closes it first. pid_ ties the methods
 * together: above 0 there is a child still to be reaped, and -1 allows a new Start on the same
 * directories and port.
 */
#include "MariaDbInstance.h"
#include "ResultRows.h"

#include <mariadb/mysql.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

// A data directory that already holds a server must use this password too, because Start logs in
// with it to learn that the server is up. It is pasted between single quotes into the setup SQL,
// so it must not contain a quote or a backslash.
const std::string MariaDbInstance::kPassword = "s3cr3t-test";

namespace {

// Binding to port 0 lets the kernel choose an unused port, which getsockname then reads back.
unsigned freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// At most the last 3000 bytes, to keep exception texts short. A file that cannot be opened gives
// an empty string, so a log that was never written does not hide the real error.
std::string tail(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    return s.size() > 3000 ? s.substr(s.size() - 3000) : s;
}

// Debian installs the server in /usr/sbin, which is not on a regular user's PATH: look there
// too, and say where we looked when it is nowhere.
std::string findProgram(const std::string& name) {
    // PATH comes first, so a user's own installation wins over the fixed directories. With PATH
    // "/usr/bin:/bin" the order is /usr/bin, /bin, then /usr/sbin and the rest.
    std::vector<std::string> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream ss(path);
        for (std::string d; std::getline(ss, d, ':');)
            if (!d.empty())
                dirs.push_back(d);
    }
    for (const char* d : {"/usr/sbin", "/usr/local/sbin", "/sbin", "/usr/bin", "/usr/libexec"})
        dirs.emplace_back(d);
    for (const std::string& d : dirs) {
        const std::string candidate = d + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    std::string looked;
    for (const std::string& d : dirs)
        looked += (looked.empty() ? "" : ":") + d;
    throw std::runtime_error("cannot find the program " + name + " (looked in " + looked +
                             "); install the Debian package mariadb-server");
}

// Returns the child's pid, which the caller must wait for. The program is looked up before the
// fork, so a missing one throws in the caller rather than in the child.
int spawn(std::vector<std::string> args, const std::string& logPath) {
    args[0] = findProgram(args[0]);
    // The pointers borrow the strings of args, so args must not change from here until execv.
    // execv also needs the closing null pointer.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Taken before the fork so that the child can compare. If the parent died before prctl took
    // effect, no death signal would come, and the changed parent pid is the only sign of it.
    const pid_t parent = ::getpid();
    std::fflush(nullptr); // nothing buffered may be written twice
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // The child gets a process group of its own, so a Ctrl+C in the terminal reaches the test but
    // not the server directly.
    if (pid == 0) {
        // The server must not outlive the test process, whatever way it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        ::setpgid(0, 0);
        // An empty path leaves the output on the parent's streams. Appending keeps the output of
        // earlier runs when an instance is stopped and started again.
        if (!logPath.empty()) {
            const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
                ::close(fd);
            }
        }
        ::execv(argv[0], argv.data());
        // Reached only when execv failed. The text goes to descriptor 2, by now normally the log,
        // where the caller's error message picks it up. _exit skips the atexit handlers, one of
        // which would delete the template directory the parent still uses.
        const std::string why =
            std::string("could not run ") + argv[0] + ": " + std::strerror(errno) + "\n";
        (void)!::write(2, why.data(), why.size());
        ::_exit(127);
    }
    return pid;
}

bool isRoot() {
    return ::geteuid() == 0;
}

// --no-defaults has to be the first option, or the server rejects it. Without network the server
// listens on its socket alone, which the template server needs because its root has no password
// yet.
std::vector<std::string> serverArgs(const std::string& dataDir, const std::string& runDir,
                                    unsigned port, bool network) {
    std::vector<std::string> a = {"mariadbd",
                                  "--no-defaults",
                                  "--datadir=" + dataDir,
                                  "--socket=" + runDir + "/sock",
                                  "--pid-file=" + runDir + "/pid",
                                  "--log-error=" + runDir + "/err.log",
                                  "--tmpdir=" + runDir,
                                  "--skip-name-resolve",
                                  "--innodb-buffer-pool-size=32M",
                                  "--innodb-log-file-size=16M",
                                  "--key-buffer-size=8M",
                                  "--max-connections=50",
                                  "--performance-schema=OFF"};
    if (network) {
        a.push_back("--port=" + std::to_string(port));
        a.push_back("--bind-address=127.0.0.1");
    } else {
        a.push_back("--skip-networking");
    }
    // mariadbd refuses to run as root unless it is told to explicitly.
    if (isRoot())
        a.push_back("--user=root");
    return a;
}

// The caller owns the returned connection. Null means the login failed for whatever reason, and
// the handle is already closed.
MYSQL* connectSocket(const std::string& sock, const char* password) {
    MYSQL* m = mysql_init(nullptr);
    const unsigned protocol = MYSQL_PROTOCOL_SOCKET;
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
    if (!mysql_real_connect(m, "localhost", "root", password, nullptr, 0, sock.c_str(), 0)) {
        mysql_close(m);
        return nullptr;
    }
    return m;
}

// On success `out` holds an open connection that the caller must close; on false it is left
// untouched.
bool waitReady(int pid, const std::string& sock, const char* password, MYSQL** out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A server that exited is reaped here and ends the wait at once, instead of using up the
        // 90 seconds.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return false;
        if (MYSQL* m = connectSocket(sock, password)) {
            *out = m;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Asks for a clean shutdown and forces the end after 60 seconds. Either way the child is reaped on
// return, so its files are no longer in use.
void stopPid(int pid) {
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// One installed and configured data directory per process, copied for every instance: the
// installer takes seconds, a copy a few milliseconds.
std::string templateDir() {
    static std::once_flag once;
    static std::string dir;
    // An exception leaves the flag unset, so the next instance tries the installation again.
    std::call_once(once, [] {
        char pattern[] = "/tmp/importador-tpl-XXXXXX";
        const char* base = ::mkdtemp(pattern);
        if (!base)
            throw std::runtime_error("mkdtemp failed");
        const std::string data = std::string(base) + "/data";
        const std::string run = std::string(base) + "/run";
        fs::create_directories(run);
        std::vector<std::string> install = {
            "mariadb-install-db", "--no-defaults", "--datadir=" + data,
            "--auth-root-authentication-method=normal", "--skip-test-db",
            // Its own temporary tables, away from a /tmp that other programs clean.
            "--tmpdir=" + run};
        if (isRoot())
            install.push_back("--user=root");
        const int ipid = spawn(install, run + "/install.log");
        int status = 0;
        ::waitpid(ipid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("mariadb-install-db failed:\n" + tail(run + "/install.log"));

        const int pid = spawn(serverArgs(data, run, 0, false), run + "/stdout.log");
        MYSQL* m = nullptr;
        // A fresh installation with the normal authentication method has a root without a
        // password, hence the empty one here.
        if (!waitReady(pid, run + "/sock", "", &m)) {
            stopPid(pid);
            throw std::runtime_error("template server did not start:\n" +
                                     tail(run + "/stdout.log") + tail(run + "/err.log"));
        }
        const std::string pw = MariaDbInstance::kPassword;
        const std::vector<std::string> setup = {
            "ALTER USER root@localhost IDENTIFIED BY '" + pw + "'",
            "CREATE OR REPLACE USER root@'127.0.0.1' IDENTIFIED BY '" + pw + "'",
            "GRANT ALL ON *.* TO root@'127.0.0.1' WITH GRANT OPTION",
            "CREATE OR REPLACE USER root@'::1' IDENTIFIED BY '" + pw + "'",
            "GRANT ALL ON *.* TO root@'::1' WITH GRANT OPTION",
            "FLUSH PRIVILEGES"};
        for (const std::string& sql : setup) {
            if (mysql_query(m, sql.c_str()) != 0) {
                const std::string err = mysql_error(m);
                mysql_close(m);
                stopPid(pid);
                throw std::runtime_error("template setup failed: " + err);
            }
        }
        mysql_close(m);
        // The server must be down before its directory serves as a template: files copied while it
        // writes could be inconsistent.
        stopPid(pid);
        fs::remove_all(run);
        dir = data;
        // dir is static, so the handler needs no capture, which atexit would not accept. It was
        // constructed before this registration and is therefore destroyed after the handler has
        // run. Its parent is the mkdtemp directory.
        std::atexit([] { fs::remove_all(fs::path(dir).parent_path()); });
    });
    return dir;
}

} // namespace

MariaDbInstance::MariaDbInstance(std::string dataDir, unsigned port,
                                 std::vector<std::string> extraArgs)
    : dataDir_(std::move(dataDir)), port_(port ? port : freePort()),
      extraArgs_(std::move(extraArgs)) {
    char pattern[] = "/tmp/importador-run-XXXXXX";
    const char* run = ::mkdtemp(pattern);
    if (!run)
        throw std::runtime_error("mkdtemp failed");
    runDir_ = run;
    // The mysql subdirectory holds the system tables, so its presence marks an existing server.
    // Such a directory is used as it is, which lets a second instance continue with the data of an
    // earlier one.
    if (!fs::exists(fs::path(dataDir_) / "mysql")) {
        fs::create_directories(dataDir_);
        fs::copy(templateDir(), dataDir_, fs::copy_options::recursive);
    }
    Start();
}

// Only the run directory is removed; the data directory stays for the caller. The error_code
// overload keeps a failed removal from throwing out of the destructor.
MariaDbInstance::~MariaDbInstance() {
    closeAdmin();
    if (pid_ > 0)
        stopPid(pid_);
    std::error_code ec;
    fs::remove_all(runDir_, ec);
}

// Does nothing while a server is running. Otherwise it returns only once root can log in, or
// throws with pid_ back at -1.
void MariaDbInstance::Start() {
    if (pid_ > 0)
        return;
    std::vector<std::string> args = serverArgs(dataDir_, runDir_, port_, true);
    // The extra arguments come last because the server lets a later option override an earlier
    // one.
    args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
    pid_ = spawn(args, runDir_ + "/stdout.log");
    MYSQL* m = nullptr;
    if (!waitReady(pid_, runDir_ + "/sock", kPassword.c_str(), &m)) {
        stopPid(pid_);
        pid_ = -1;
        throw std::runtime_error("MariaDB on port " + std::to_string(port_) + " did not start:\n" +
                                 tail(runDir_ + "/stdout.log") + tail(runDir_ + "/err.log"));
    }
    // This connection only proved that the server is up; admin opens its own over TCP.
    mysql_close(m);
}

// May be called again without effect, since pid_ is -1 afterwards.
void MariaDbInstance::Stop() {
    closeAdmin();
    if (pid_ > 0)
        stopPid(pid_);
    pid_ = -1;
}

void MariaDbInstance::Kill() {
    closeAdmin();
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // Waiting for the killed process makes sure its locks on the data directory are gone
        // before a new Start.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

void MariaDbInstance::closeAdmin() {
    if (admin_)
        mysql_close(admin_);
    admin_ = nullptr;
}

// Opens nothing itself: the next statement finds admin_ null and connects.
void MariaDbInstance::Reconnect() {
    closeAdmin();
}

// Connects on first use. A failed attempt leaves admin_ null, so the next call tries again.
MYSQL* MariaDbInstance::admin() {
    if (admin_)
        return admin_;
    MYSQL* m = mysql_init(nullptr);
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(m, "127.0.0.1", "root", kPassword.c_str(), nullptr, port_, nullptr,
                            CLIENT_MULTI_STATEMENTS)) {
        const std::string err = mysql_error(m);
        mysql_close(m);
        throw std::runtime_error("admin connect to port " + std::to_string(port_) + ": " + err);
    }
    admin_ = m;
    return m;
}

// Accepts several statements separated by semicolons, which CLIENT_MULTI_STATEMENTS permits on
// this connection.
void MariaDbInstance::Exec(const std::string& sql) {
    MYSQL* m = admin();
    if (mysql_real_query(m, sql.data(), sql.size()) != 0)
        throw std::runtime_error("admin statement failed: " + std::string(mysql_error(m)) + "\n  " +
                                 sql);
    // Drain every result of a multi-statement text.
    do {
        // A statement without a result set, such as an INSERT, gives null here.
        if (MYSQL_RES* r = mysql_store_result(m))
            mysql_free_result(r);
    } while (mysql_next_result(m) == 0);
    // mysql_next_result returns -1 after the last result and a positive number on an error, and
    // both end the loop. If the second of two statements fails, mysql_real_query has already
    // reported success, so only this check sees it.
    if (mysql_errno(m))
        throw std::runtime_error("admin statement failed: " + std::string(mysql_error(m)) + "\n  " +
                                 sql);
}

// Pass a single statement: only the first result is taken, and one left on the connection would
// make the next statement fail as out of sync.
std::vector<std::vector<std::string>> MariaDbInstance::Rows(const std::string& sql) {
    MYSQL* m = admin();
    if (mysql_real_query(m, sql.data(), sql.size()) != 0)
        throw std::runtime_error("admin query failed: " + std::string(mysql_error(m)) + "\n  " +
                                 sql);
    return TakeRows(mysql_store_result(m));
}

// No rows gives an empty string, while an SQL NULL gives the text "NULL" from TakeRows.
std::string MariaDbInstance::Scalar(const std::string& sql) {
    const auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}
