/*
 * Runs a Galera cluster of real mariadbd processes on loopback addresses, for tests that stop, cut
 * off and restart nodes. The constructor installs one data folder as a template, copies it for
 * each node, starts node 0 as a new cluster, sets up accounts and the table there, and lets the
 * others join one by one and receive that state. Each node's entry holds its process id and one
 * cached administrator connection over its Unix socket, through which all queries and state checks
 * go. InPrivateNetwork() has to come first in a program, because it runs the program again in a
 * namespace where the fixed ports are free.
 */
#include "GaleraCluster.h"
#include "ResultRows.h"

#include "MariaDbInstance.h"

#include <mariadb/mysql.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* kProvider = "/usr/lib/galera/libgalera_smm.so";

// Root of the machine, not the root of a user namespace (unshare --map-root-user), where no
// other user exists and a chown to one fails.
bool reallyRoot() {
    // The first line of uid_map must map the whole range onto itself, "0 0 4294967295", as in the
    // initial namespace. Under --map-root-user the count is 1, so the answer is false; so it is
    // when the file cannot be read.
    if (::geteuid() != 0)
        return false;
    std::ifstream map("/proc/self/uid_map");
    long inside = -1, outside = -1, count = -1;
    map >> inside >> outside >> count;
    return inside == 0 && outside == 0 && count == 4294967295L;
}

// The user the nodes run as when started by root; rsync state transfer fails as root (the
// joiner's rsync daemon switches to "nobody", who may not write in root's data folder). Where
// Debian's server package has not made a `mysql` user, "nobody" serves.
const passwd* serverUser() {
    // Null means that the nodes keep the current user. The entry belongs to the C library, so
    // nobody frees it.
    if (!reallyRoot())
        return nullptr;
    const passwd* mysql = ::getpwnam("mysql");
    return mysql ? mysql : ::getpwnam("nobody");
}

// Does nothing for a null user. Links are changed themselves rather than their targets, and a
// refused change is ignored.
void chownTree(const std::string& path, const passwd* user) {
    if (!user)
        return;
    (void)!::chown(path.c_str(), user->pw_uid, user->pw_gid);
    for (const auto& e : fs::recursive_directory_iterator(path))
        (void)!::lchown(e.path().c_str(), user->pw_uid, user->pw_gid);
}

// Keeps the last 3000 bytes, enough for an error message; a file that is missing gives an empty
// string.
std::string readTail(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    return s.size() > 3000 ? s.substr(s.size() - 3000) : s;
}

// `bin`, when given, goes first on the PATH.
int run(const std::vector<std::string>& args, const std::string& log, const std::string& bin = {}) {
    // Starts a program without waiting for it; the caller must reap the returned pid. The pointers
    // refer to the strings in `args`, which the child still has as its own copy after the fork.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Read before the fork, so that the child can tell whether the parent died before the death
    // signal was set: its parent would then be another process.
    const pid_t parent = ::getpid();
    // Empties the stdio buffers, so the child does not start with a copy of unwritten output.
    std::fflush(nullptr);
    // PR_SET_PDEATHSIG is tied to the thread that forks, not to the whole process, so nodes belong
    // on a thread that lives as long as they do.
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A node must not outlive the test process, whatever way it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        ::setpgid(0, 0);
        // Appending keeps the output of a node's earlier runs when it is started again. If the log
        // cannot be opened, the output goes where the parent's does.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
        // The state transfer scripts look for their tools on the PATH.
        const std::string path = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
        ::setenv("PATH", (bin.empty() ? path : bin + ":" + path).c_str(), 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // A program that could not be executed is not noticed here: it shows later as exit status 127.
    return pid;
}

// Sends the signal and reaps the process, looking every 20 ms. After 60 s it turns to SIGKILL and
// waits without a limit, so the pid is no longer a child of ours on return.
void stopPid(int pid, int sig) {
    ::kill(pid, sig);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

std::string GaleraCluster::Address(int node) {
    return "127.0.0." + std::to_string(11 + node);
}

std::string GaleraCluster::HostList() const {
    std::string out;
    for (int i = 0; i < Size(); ++i)
        out += (i ? "," : "") + Address(i);
    return out;
}

void GaleraCluster::InPrivateNetwork(int argc, char** argv) {
    // The variable marks the inner run, which inherits it and returns here to go on with the
    // tests. The outer run never returns: it ends with the inner one's exit status.
    if (std::getenv("IMPORTADOR_PRIVATE_NET"))
        return;
    ::setenv("IMPORTADOR_PRIVATE_NET", "1", 1);
    // The program itself, in a network namespace of its own with only the loopback up: the
    // nodes' fixed ports never meet anyone else's.
    const std::string self = fs::read_symlink("/proc/self/exe");
    std::vector<std::string> unshare = {"/usr/bin/unshare", "--net"};
    // A regular user stays themself in the namespace, with the capabilities it grants (to bring
    // the loopback up): as its root, the joiners' rsync daemon would switch to a user "nobody"
    // the namespace does not have, and every state transfer would fail.
    if (::geteuid() != 0)
        for (const char* a : {"--user", "--map-current-user", "--keep-caps"})
            unshare.emplace_back(a);
    // Runs a command to its end and gives its exit status; `quiet` drops its output. A command
    // killed by a signal counts as 1, so a crashed test does not pass.
    auto runAll = [](std::vector<std::string> args, bool quiet) {
        std::vector<char*> cargs;
        for (std::string& a : args)
            cargs.push_back(a.data());
        cargs.push_back(nullptr);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (quiet) {
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execv(cargs[0], cargs.data());
            std::perror("unshare");
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    };
    // Where no namespace can be made (a container without the right, a kernel that forbids
    // user namespaces) the cluster cannot run here: skipped, with the reason.
    std::vector<std::string> probe = unshare;
    // Tries the same options on a program that does nothing, so that a refused namespace is told
    // apart from a failing test.
    probe.insert(probe.end(), {"--", "/bin/true"});
    if (runAll(probe, true) != 0) {
        std::string line;
        for (const std::string& a : unshare)
            line += (line.empty() ? "" : " ") + a;
        std::fprintf(stderr,
                     "SKIPPED: cannot make a private network namespace (%s refused); "
                     "the cluster needs the fixed ports on 127.0.0.11-13\n",
                     line.c_str());
        // 77 is the status that test harnesses such as Automake's read as skipped.
        std::exit(77);
    }
    std::vector<std::string> args = unshare;
    // The shell takes the first argument after its script as $0, here the program, and the rest as
    // "$@", so arguments with spaces survive. With exec the program replaces the shell and its
    // exit status comes through.
    for (const char* a : {"--", "/bin/sh", "-c", "ip link set lo up && exec \"$0\" \"$@\""})
        args.emplace_back(a);
    args.push_back(self);
    // Starts at 1 because `self` takes the place of argv[0].
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    std::exit(runAll(args, false));
}

std::vector<std::string> GaleraCluster::args(int node, bool bootstrap) const {
    const Node& n = nodes_[node];
    const std::string a = Address(node);
    std::vector<std::string> v = {
        "/usr/sbin/mariadbd",
        "--no-defaults",
        "--datadir=" + n.dataDir,
        "--socket=" + n.runDir + "/sock",
        "--pid-file=" + n.runDir + "/pid",
        "--log-error=" + n.runDir + "/err.log",
        "--bind-address=" + a,
        "--port=3306",
        "--skip-name-resolve",
        "--innodb-buffer-pool-size=64M",
        "--innodb-log-file-size=16M",
        "--key-buffer-size=8M",
        "--max-connections=50",
        "--performance-schema=OFF",
        "--binlog-format=ROW",
        "--default-storage-engine=InnoDB",
        "--innodb-autoinc-lock-mode=2",
        "--wsrep-on=ON",
        std::string("--wsrep-provider=") + kProvider,
        "--wsrep-cluster-name=importador-test",
        "--wsrep-node-name=node" + std::to_string(node + 1),
        "--wsrep-node-address=" + a,
        "--wsrep-sst-method=rsync",
        "--wsrep-sst-receive-address=" + a + ":4444",
        "--wsrep-provider-options=gmcast.listen_addr=tcp://" + a + ":4567;ist.recv_addr=" + a +
            ":4568;gcache.size=64M",
        "--wsrep-cluster-address=gcomm://" + (bootstrap ? std::string() : HostList()),
    };
    // mariadbd refuses to run as root unless told so by name, which is the case left for the root
    // of a user namespace. A regular user needs no option.
    if (const passwd* u = serverUser())
        v.push_back(std::string("--user=") + u->pw_name);
    else if (::geteuid() == 0)
        v.push_back("--user=root");
    return v;
}

void GaleraCluster::spawn(int node, bool bootstrap) {
    Node& n = nodes_[node];
    // A node that ran before rejoins the cluster: it must not start one of its own.
    if (!bootstrap)
        fs::remove(n.dataDir + "/gvwstate.dat");
    // Overwrites the old pid, so an earlier process must have been reaped before.
    n.pid = run(args(node, bootstrap), n.runDir + "/stdout.log", sstDir_);
}

// The server's early output and that of a failed start may be in either log, so both are shown.
std::string GaleraCluster::tail(int node) const {
    return readTail(nodes_[node].runDir + "/stdout.log") +
           readTail(nodes_[node].runDir + "/err.log");
}

// Tries to log in over the socket until it works, the process ends or the time is up. On success
// the connection is kept as the node's administrator connection.
void GaleraCluster::waitUp(int node, const char* password, int seconds) {
    Node& n = nodes_[node];
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(n.pid, &status, WNOHANG) == n.pid) {
            // The process has been reaped, and its number may be given to another; without the
            // reset a later cleanup could signal a stranger.
            n.pid = -1;
            throw std::runtime_error("cluster node " + Address(node) + " ended:\n" + tail(node));
        }
        MYSQL* m = mysql_init(nullptr);
        const unsigned protocol = MYSQL_PROTOCOL_SOCKET;
        mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
        if (mysql_real_connect(m, "localhost", "root", password, nullptr, 0,
                               (n.runDir + "/sock").c_str(), 0)) {
            n.admin = m;
            return;
        }
        // A failed handle is freed here and each attempt makes a new one.
        mysql_close(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    throw std::runtime_error("cluster node " + Address(node) + " did not come up:\n" + tail(node));
}

GaleraCluster::GaleraCluster(int count) : nodes_(static_cast<std::size_t>(count)) {
    if (::access(kProvider, R_OK) != 0)
        throw std::runtime_error(std::string("no Galera provider at ") + kProvider +
                                 "; install the Debian packages galera-4 and rsync");
    // The joiners' state transfer runs the server package's scripts, which run rsync: from
    // the machine, or unpacked by scripts/install-deps.sh without installing that package.
    std::string sst = "/usr/bin";
    // The environment's folder is considered only when the machine has no script of its own.
    if (::access("/usr/bin/wsrep_sst_rsync", X_OK) != 0)
        if (const char* dir = std::getenv("IMPORTADOR_WSREP_SST_DIR"))
            sst = dir;
    if (::access((sst + "/wsrep_sst_rsync").c_str(), X_OK) != 0 ||
        ::access("/usr/bin/rsync", X_OK) != 0)
        throw std::runtime_error("no wsrep_sst_rsync (in /usr/bin or $IMPORTADOR_WSREP_SST_DIR) "
                                 "or no /usr/bin/rsync: run scripts/install-deps.sh");
    char pattern[] = "/tmp/importador-galera-XXXXXX";
    const char* d = ::mkdtemp(pattern);
    if (!d)
        throw std::runtime_error("mkdtemp failed");
    root_ = d;
    // mkdtemp() makes the folder for its owner alone; the server's user must be able to enter it
    // and read the scripts.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    // The nodes run as another user, who may not enter the checkout: the scripts go with them.
    sstDir_ = root_ + "/bin";
    fs::create_directories(sstDir_);
    // The rsync script loads the common one from its own folder, so the two must stay together.
    for (const char* script : {"wsrep_sst_rsync", "wsrep_sst_common"})
        fs::copy_file(sst + "/" + script, sstDir_ + "/" + script);
    const passwd* user = serverUser();
    const std::string tpl = root_ + "/template";
    {
        // The installer runs once and its result is copied, which is quicker than an installation
        // for each node. The "normal" method leaves root with an empty password, the one the first
        // waitUp() uses.
        std::vector<std::string> install = {
            "/usr/bin/mariadb-install-db", "--no-defaults", "--datadir=" + tpl,
            "--auth-root-authentication-method=normal", "--skip-test-db"};
        if (user)
            install.push_back(std::string("--user=") + user->pw_name);
        else if (::geteuid() == 0)
            install.push_back("--user=root");
        fs::create_directories(tpl);
        // Has to come before the installer, which writes here as the server's user.
        chownTree(tpl, user);
        const int pid = run(install, root_ + "/install.log");
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("mariadb-install-db failed:\n" +
                                     readTail(root_ + "/install.log"));
    }
    for (int i = 0; i < count; ++i) {
        Node& n = nodes_[i];
        n.dataDir = root_ + "/node" + std::to_string(i + 1) + "/data";
        n.runDir = root_ + "/node" + std::to_string(i + 1) + "/run";
        // Comes before the copy because it also makes the node's folder: fs::copy() creates the
        // target directory but not its parents.
        fs::create_directories(n.runDir);
        fs::copy(tpl, n.dataDir, fs::copy_options::recursive);
        // The copied files belong to whoever copied them, so ownership is set again after the
        // copy.
        chownTree(root_ + "/node" + std::to_string(i + 1), user);
    }
    // A constructor that throws gets no destructor call, so the nodes already started are killed
    // here before the error goes on.
    try {
        spawn(0, true);
        waitUp(0, "", 90);
        WaitSynced(0);
        // What the installer leaves (a root without password reachable over TCP) goes; root
        // gets the tests' password, from the nodes' own addresses too.
        const std::string pw = MariaDbInstance::kPassword;
        // Done before anyone joins: the joiners start from the template with its empty password,
        // but the state transfer brings them these accounts, and Start() logs in with the new
        // password.
        Exec(0, "DROP USER IF EXISTS root@'127.0.0.1', root@'::1', ''@'localhost'");
        Exec(0, "ALTER USER root@localhost IDENTIFIED BY '" + pw + "'");
        Exec(0, "CREATE USER root@'127.0.0.%' IDENTIFIED BY '" + pw + "'");
        Exec(0, "GRANT ALL ON *.* TO root@'127.0.0.%' WITH GRANT OPTION");
        Exec(0, "CREATE DATABASE plimsa");
        // The primary key matters to the cluster too: Galera does not support DELETE on a table
        // without one, and ResetCatalog() uses it.
        Exec(0, "CREATE TABLE plimsa.cadprod ("
                " codprod BIGINT NOT NULL PRIMARY KEY,"
                " descricao VARCHAR(120) NOT NULL DEFAULT '',"
                " descrresumida VARCHAR(120) NOT NULL DEFAULT '',"
                " und VARCHAR(10) NOT NULL DEFAULT '',"
                " pcompra DECIMAL(15,4) NOT NULL DEFAULT 0,"
                " punit DECIMAL(15,4) NOT NULL DEFAULT 0,"
                " nomenclaturamercosul VARCHAR(20) NOT NULL DEFAULT '',"
                " referencia VARCHAR(120) NOT NULL DEFAULT '',"
                " estoque INT NOT NULL DEFAULT 0,"
                " ativo CHAR(1) NOT NULL DEFAULT 'S'"
                ") ENGINE=InnoDB DEFAULT CHARSET=latin1");
        // One at a time: a donor serves one joiner.
        for (int i = 1; i < count; ++i)
            Start(i);
    } catch (...) {
        for (int i = 0; i < count; ++i)
            if (nodes_[i].pid > 0)
                Kill(i);
        throw;
    }
}

GaleraCluster::~GaleraCluster() {
    for (int i = 0; i < Size(); ++i) {
        // The connection is closed before its server goes away. The nodes then stop one after
        // another, each with up to 60 s to shut down.
        closeAdmin(i);
        if (nodes_[i].pid > 0) {
            ::kill(nodes_[i].pid, SIGCONT); // a paused node cannot shut down
            stopPid(nodes_[i].pid, SIGTERM);
        }
    }
    // With an error code the removal does not throw, which would end the program from a
    // destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

// Ends the node without a shutdown, as a crash would, and leaves its data folder for Start() to
// use again.
void GaleraCluster::Kill(int node) {
    closeAdmin(node);
    if (nodes_[node].pid > 0)
        stopPid(nodes_[node].pid, SIGKILL);
    nodes_[node].pid = -1;
    // The isolation was a setting of the running process and is gone with it.
    nodes_[node].isolated = false;
}

void GaleraCluster::Start(int node) {
    // A node that still has a process is left alone, so starting it twice does no harm.
    if (nodes_[node].pid > 0)
        return;
    closeAdmin(node);
    spawn(node, false);
    // The wait is long because the login can succeed only after a state transfer, which may copy
    // the whole data folder.
    waitUp(node, MariaDbInstance::kPassword.c_str(), 180);
    WaitSynced(node, 180);
}

void GaleraCluster::Isolate(int node, bool isolated) {
    // The administrator connection is a Unix socket, so the node can still be reached, and brought
    // back, while it is cut off from the group.
    Exec(node, std::string("SET GLOBAL wsrep_provider_options='gmcast.isolate=") +
                   (isolated ? "1" : "0") + "'");
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        const bool primary = status(node, "wsrep_cluster_status") == "Primary";
        int others = 0;
        for (int i = 0; i < Size(); ++i)
            if (i != node && Running(i))
                others = std::stoi(status(i, "wsrep_cluster_size"));
        int running = 0;
        for (int i = 0; i < Size(); ++i)
            running += Running(i) ? 1 : 0;
        // Waits for both sides to agree. With three nodes running, leaving is done when this one
        // is no longer Primary and the others count 2; rejoining, when it is Primary and they
        // count 3. Isolated nodes still count as running, so only one may be cut off at a time.
        if (isolated ? (!primary && others == running - 1) : (primary && others == running))
            break;
        if (Clock::now() > deadline)
            throw std::runtime_error("cluster node " + Address(node) + " did not " +
                                     (isolated ? "leave" : "rejoin") + " the cluster");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Set only once the change has been seen, as WaitApplied() goes by it.
    nodes_[node].isolated = isolated;
    // Being back in the primary component is not enough: the node may still be catching up on what
    // it missed.
    if (!isolated)
        WaitSynced(node);
}

std::string GaleraCluster::status(int node, const std::string& name) {
    // The rows are name and value, hence column 1. A name that matches nothing gives an empty
    // string.
    const auto rows = Rows(node, "SHOW GLOBAL STATUS LIKE '" + name + "'");
    return rows.empty() ? std::string() : rows[0][1];
}

void GaleraCluster::WaitSynced(int node, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        // Declared inside the loop, so a failed query leaves them empty instead of keeping the
        // last turn's values.
        std::string state, status;
        try {
            // The conditional picks which of the two strings receives the value, since the rows'
            // order is not relied on.
            for (const auto& r : Rows(node, "SHOW GLOBAL STATUS WHERE Variable_name IN "
                                            "('wsrep_local_state', 'wsrep_cluster_status')"))
                (r[0] == "wsrep_local_state" ? state : status) = r[1];
        } catch (const std::runtime_error&) {
            // A joining server may drop or refuse connections; closing the handle makes the next
            // turn connect anew.
            closeAdmin(node);
        }
        // State 4 is Synced. The status is asked for as well, since only a member of the primary
        // component serves normal queries.
        if (state == "4" && status == "Primary")
            return;
        if (Clock::now() > deadline)
            throw std::runtime_error("cluster node " + Address(node) + " not synced (state " +
                                     state + ", " + status + "):\n" + tail(node));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

void GaleraCluster::WaitApplied() {
    // A read that waits for everything committed anywhere, on each node.
    for (int i = 0; i < Size(); ++i)
        if (Running(i) && !nodes_[i].isolated) {
            // Set again each time because it belongs to the session, and the connection may have
            // been replaced since. An isolated node is left out: it cannot catch up with the
            // others.
            Exec(i, "SET SESSION wsrep_sync_wait = 1");
            Scalar(i, "SELECT COUNT(*) FROM plimsa.cadprod");
        }
}

void GaleraCluster::ResetCatalog() {
    // Deletes through node 0, which must be up and in the primary component; replication carries
    // it to the others, and the wait keeps a test from seeing old rows there.
    Exec(0, "DELETE FROM plimsa.cadprod");
    WaitApplied();
}

// Connects on first use and keeps the connection until closeAdmin(). The handle stays the
// cluster's; callers must not close it.
MYSQL* GaleraCluster::admin(int node) {
    Node& n = nodes_[node];
    if (!n.admin) {
        MYSQL* m = mysql_init(nullptr);
        const unsigned protocol = MYSQL_PROTOCOL_SOCKET;
        mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
        mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        if (!mysql_real_connect(m, "localhost", "root", MariaDbInstance::kPassword.c_str(), nullptr,
                                0, (n.runDir + "/sock").c_str(), CLIENT_MULTI_STATEMENTS)) {
            // The text lives in the handle, so it is copied before the handle is closed.
            const std::string err = mysql_error(m);
            mysql_close(m);
            throw std::runtime_error("admin connect to " + Address(node) + ": " + err);
        }
        n.admin = m;
    }
    return n.admin;
}

void GaleraCluster::closeAdmin(int node) {
    if (nodes_[node].admin)
        mysql_close(nodes_[node].admin);
    // Cleared so that a second close does nothing and the next admin() connects again.
    nodes_[node].admin = nullptr;
}

void GaleraCluster::Exec(int node, const std::string& sql) {
    MYSQL* m = admin(node);
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
        const std::string err = mysql_error(m);
        // A failed query gives up its connection, because the server may have gone; the next call
        // starts with a new one. The message is copied first.
        closeAdmin(node);
        throw std::runtime_error(Address(node) + ": " + err + "\n  " + sql);
    }
    // Each statement's result has to be taken, even when unused: with one left over, the client
    // library refuses the next query as out of sync.
    do {
        if (MYSQL_RES* r = mysql_store_result(m))
            mysql_free_result(r);
    } while (mysql_next_result(m) == 0);
}

std::vector<std::vector<std::string>> GaleraCluster::Rows(int node, const std::string& sql) {
    MYSQL* m = admin(node);
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
        const std::string err = mysql_error(m);
        closeAdmin(node);
        throw std::runtime_error(Address(node) + ": " + err + "\n  " + sql);
    }
    // Takes one result only, so `sql` must be a single statement that returns rows.
    return TakeRows(mysql_store_result(m));
}

std::string GaleraCluster::Scalar(int node, const std::string& sql) {
    const auto rows = Rows(node, sql);
    // No rows and an empty first value look the same to the caller: both give an empty string.
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}
