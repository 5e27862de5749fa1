/*
 * Runs the delaying proxy either as an object in this process or as a child program reached
 * through two pipes. The child first prints its port; after that, each newline sent to it is
 * answered by one line with the round-trip count. Closing its input tells it to stop, and the
 * destructor then waits for it.
 */
#include "BenchProxy.h"

#include <csignal>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// One line from `fd`, without its end.
std::string ReadLine(int fd) {
    // Reads byte by byte so that nothing after the newline is consumed. End of file or an error
    // also ends the line, possibly empty.
    std::string line;
    char ch = 0;
    while (::read(fd, &ch, 1) == 1 && ch != '\n')
        line += ch;
    return line;
}
} // namespace

BenchProxy::BenchProxy(bool ownProcess, unsigned targetPort, std::chrono::microseconds roundTrip,
                       MySqlGreeting::Server greeting, const char* listenAddress,
                       unsigned listenPort) {
    if (!ownProcess) {
        inProcess_ = std::make_unique<DelayProxy>(targetPort, roundTrip, greeting, listenAddress,
                                                  listenPort);
        port_ = inProcess_->Port();
        return;
    }
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
        throw std::runtime_error("bench_proxy: no pipe");
    // Built before the fork: the child of a process with several threads must not allocate, as
    // another thread may have held the heap's lock.
    const std::string args[] = {BENCH_PROXY_EXE,
                                std::to_string(targetPort),
                                std::to_string(roundTrip.count()),
                                greeting == MySqlGreeting::Server::MySql80 ? "mysql80" : "mariadb",
                                listenAddress,
                                std::to_string(listenPort)};
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        char* argv[7];
        for (int i = 0; i < 6; ++i)
            argv[i] = const_cast<char*>(args[i].c_str());
        // execv finds the end of the six arguments by this null.
        argv[6] = nullptr;
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    ask_ = toChild[1];
    answer_ = fromChild[0];
    // Waits for the child's first line. This process has closed its copy of the write end, so a
    // child that dies early gives an empty line and not an endless wait.
    const std::string port = ReadLine(answer_);
    if (pid_ < 0 || port.empty())
        throw std::runtime_error("bench_proxy did not start");
    port_ = static_cast<unsigned>(std::stoul(port));
}

BenchProxy::~BenchProxy() {
    // The in-process proxy leaves pid_ at -1: there are no pipes to close and no child to wait
    // for.
    if (pid_ <= 0)
        return;
    ::close(ask_); // its input ends: it stops
    ::close(answer_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

std::uint64_t BenchProxy::RoundTrips() const {
    if (inProcess_)
        return inProcess_->RoundTrips();
    if (::write(ask_, "\n", 1) != 1)
        throw std::runtime_error("bench_proxy is gone");
    return std::stoull(ReadLine(answer_));
}
