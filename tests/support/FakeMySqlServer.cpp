/*
 * Plays the server side of the MySQL client protocol on a loopback socket, so that a client's
 * login can be tried against a chosen authentication method. The constructor opens the listener
 * and starts one thread; serve() takes connections from it one after another and hands each to
 * session(), which greets, checks the answer and then replies to commands. Link frames the packets
 * underneath and appends every byte it receives to the server's record. That record is shared with
 * the test's thread under a mutex, while the stop flag and login count are atomics.
 */
#include "FakeMySqlServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char* methodName(FakeMySqlServer::Method m) {
    switch (m) {
    case FakeMySqlServer::Method::NativePassword:
        return "mysql_native_password";
    case FakeMySqlServer::Method::Sha256Password:
        return "sha256_password";
    case FakeMySqlServer::Method::CachingSha2:
        break;
    }
    return "caching_sha2_password";
}

// Gives the raw 20 digest bytes, not hex: the proofs are made by hashing and XORing these bytes
// again.
std::string sha1(const std::string& s) {
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
    return std::string(reinterpret_cast<char*>(d), sizeof d);
}

std::string sha256(const std::string& s) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
    return std::string(reinterpret_cast<char*>(d), sizeof d);
}

// `b` must be at least as long as `a`; the callers pass two digests of the same hash.
std::string xored(const std::string& a, const std::string& b) {
    std::string out = a;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ b[i]);
    return out;
}

// One connection's packets, with their sequence numbers.
class Link {
public:
    // Borrows the descriptor, which serve() closes after the session, and the server's own record
    // and mutex.
    Link(int fd, std::string& received, std::mutex& lock)
        : fd_(fd), received_(received), lock_(lock) {}

    // A packet's payload; false when the client closed the link (or said nothing for 10 s).
    bool Read(std::string& payload) {
        std::string header;
        if (!bytes(4, header))
            return false;
        // The length is three bytes, lowest first: 05 01 00 means 5 + 256 = 261 bytes of payload.
        const std::size_t n = static_cast<unsigned char>(header[0]) |
                              static_cast<unsigned char>(header[1]) << 8 |
                              static_cast<std::size_t>(static_cast<unsigned char>(header[2])) << 16;
        // The reply carries on from the client's number: a command arrives as 0, so its first
        // answer goes out as 1. The byte wraps from 255 to 0, as the protocol wants.
        seq_ = static_cast<unsigned char>(header[3]) + 1;
        return bytes(n, payload);
    }
    void Write(const std::string& payload) {
        std::string p;
        p += static_cast<char>(payload.size() & 0xff);
        p += static_cast<char>((payload.size() >> 8) & 0xff);
        p += static_cast<char>((payload.size() >> 16) & 0xff);
        p += static_cast<char>(seq_++);
        p += payload;
        ::send(fd_, p.data(), p.size(), MSG_NOSIGNAL);
    }
    // Header, affected rows and insert id are 0, then status 2 (autocommit) and no warnings. The
    // explicit length 7 is needed because the literal holds NULs.
    void Ok() { Write(std::string("\0\0\0\2\0\0\0", 7)); }
    void Error(const std::string& text) {
        Write(std::string("\xff\x15\x04#28000", 9) + text); // 1045, access denied
    }

private:
    // Collects exactly `n` bytes, however TCP splits them, and never reads into the next packet.
    // The 10 s limit is for each wait, not for the whole packet; `n` = 0 succeeds at once with an
    // empty string.
    bool bytes(std::size_t n, std::string& out) {
        out.clear();
        while (out.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                return false;
            char buf[4096];
            const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0)
                return false;
            out.append(buf, static_cast<std::size_t>(r));
            // Locked only for the append, so Received() is not held up while the client is silent.
            const std::lock_guard<std::mutex> g(lock_);
            received_.append(buf, static_cast<std::size_t>(r));
        }
        return true;
    }

    int fd_;
    std::string& received_;
    std::mutex& lock_;
    unsigned char seq_ = 0;
};

// An empty result of two text columns, as SHOW VARIABLES gives.
void emptyResult(Link& link) {
    link.Write(std::string("\2", 1));
    for (const char* name : {"Variable_name", "Value"}) {
        std::string def;
        // A single length byte is enough for strings shorter than 251 bytes, which these all are.
        auto lenenc = [&](const std::string& s) {
            def += static_cast<char>(s.size());
            def += s;
        };
        lenenc("def");
        lenenc("");
        lenenc("");
        lenenc("");
        lenenc(name);
        lenenc("");
        // 0x0c counts the twelve bytes after it: character set, column width, type 0xfd (a
        // variable string), flags, decimals and filler.
        def += std::string("\x0c\x21\x00\x00\x01\x00\x00\xfd\x01\x00\x00\x00\x00", 13);
        link.Write(def);
    }
    // The first end marker closes the column definitions, the second the rows; with nothing
    // between them the result is empty. Both are due because the greeting does not offer
    // CLIENT_DEPRECATE_EOF.
    link.Write(std::string("\xfe\0\0\2\0", 5));
    link.Write(std::string("\xfe\0\0\2\0", 5));
}

} // namespace

// Binding to port 0 lets the kernel choose a free port, which getsockname() then reports. The
// thread starts last, once the socket listens and the port is known, so a client may connect as
// soon as the constructor returns.
FakeMySqlServer::FakeMySqlServer(Method greets, Account account)
    : greets_(greets), account_(std::move(account)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ::listen(listener_, 4) != 0)
        throw std::runtime_error("fake server: cannot listen on the loopback");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
}

// The flag is looked at between connections, so the join also waits for a session still under way.
// The listener is closed only after the thread has stopped using it.
FakeMySqlServer::~FakeMySqlServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

std::string FakeMySqlServer::Received() const {
    const std::lock_guard<std::mutex> g(lock_);
    return received_;
}

void FakeMySqlServer::serve() {
    while (!stop_) {
        // Waits in turns of 100 ms so that a stop is noticed without a client having to connect.
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0)
            continue;
        session(fd);
        ::close(fd);
    }
}

void FakeMySqlServer::session(int fd) {
    Link link(fd, received_, lock_);
    const std::string nonce = "a1b2c3d4e5f6g7h8i9j0"; // 20 bytes, no NUL
    // CLIENT_LONG_PASSWORD, CONNECT_WITH_DB, PROTOCOL_41, TRANSACTIONS, SECURE_CONNECTION,
    // MULTI_RESULTS, PLUGIN_AUTH, PLUGIN_AUTH_LENENC_CLIENT_DATA: no TLS, no compression.
    const unsigned caps = 0x1 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x20000 | 0x80000 | 0x200000;
    std::string g;
    g += '\x0a';
    g += std::string("8.0.36") + '\0';
    g += std::string("\1\0\0\0", 4);
    // The nonce travels in two pieces, 8 bytes here and the other 12 near the end of the greeting.
    g += nonce.substr(0, 8) + '\0';
    g += static_cast<char>(caps & 0xff);
    g += static_cast<char>((caps >> 8) & 0xff);
    g += '\xff'; // utf8mb4_0900_ai_ci
    g += std::string("\2\0", 2);
    g += static_cast<char>((caps >> 16) & 0xff);
    g += static_cast<char>((caps >> 24) & 0xff);
    // 0x15 is 21: the 20 bytes of the nonce and its closing NUL.
    g += '\x15';
    g += std::string(10, '\0');
    g += nonce.substr(8) + '\0';
    g += std::string(methodName(greets_)) + '\0';
    link.Write(g);

    std::string reply;
    if (!link.Read(reply) || reply.size() < 33)
        return;
    // capabilities, packet size, character set, 23 reserved; user; answer; database; method.
    std::size_t at = 32;
    at = reply.find('\0', at) + 1;
    const std::size_t answerLength = static_cast<unsigned char>(reply[at]);
    std::string answer = reply.substr(at + 1, answerLength);
    at += 1 + answerLength;
    at = reply.find('\0', at) + 1; // the database
    const std::string method = reply.substr(at, reply.find('\0', at) - at);

    const std::string wanted = methodName(account_.method);
    if (method != wanted) {
        // Asks the client to start over with the account's method. The same nonce is sent again,
        // so the checks below hold on either path; the new answer is the whole packet, without a
        // length byte.
        link.Write('\xfe' + wanted + '\0' + nonce + '\0');
        if (!link.Read(answer))
            return;
    }
    const std::string& pw = account_.password;
    bool ok = false;
    switch (account_.method) {
    case Method::NativePassword:
        // The client sends SHA1(pw) XOR SHA1(nonce + SHA1(SHA1(pw))); an empty password is
        // answered with nothing.
        ok = pw.empty() ? answer.empty() : answer == xored(sha1(pw), sha1(nonce + sha1(sha1(pw))));
        break;
    case Method::CachingSha2: {
        // Like the native proof, but with SHA-256 and with the nonce after the double hash instead
        // of before it.
        const bool proved = pw.empty()
                                ? answer.empty()
                                : answer == xored(sha256(pw), sha256(sha256(sha256(pw)) + nonce));
        if (!proved)
            break;
        if (account_.cached) {
            // Tells the client that the proof was enough; the OK packet still follows below.
            link.Write(std::string("\1\3", 2));
            ok = true;
            break;
        }
        link.Write(std::string("\1\4", 2)); // the password itself, please
        std::string clear;
        // Only the clear password with its closing NUL passes. A client that hangs up, or asks for
        // the server's RSA key instead, is refused.
        ok = link.Read(clear) && clear == pw + '\0';
        break;
    }
    case Method::Sha256Password:
        ok = answer == pw + '\0'; // as it arrives over TLS
        break;
    }
    if (!ok) {
        link.Error("Access denied for user");
        return;
    }
    ++logins_; // before the answer: the client may look as soon as it has it
    link.Ok();
    // Ends when the client closes the link, stays silent for 10 s or sends an empty packet.
    for (std::string command; link.Read(command) && !command.empty();) {
        if (command[0] == 0x01) // COM_QUIT
            return;
        if (command[0] == 0x03) // COM_QUERY
            emptyResult(link);
        else
            link.Ok();
    }
}
