/*
 * Plays the server side of a MySQL login up to the point where an answer is due, and then keeps
 * the client waiting. The constructor loads the certificate, listens and starts a thread; that
 * thread accepts one client at a time and runs its whole session before the next. A session sends
 * the greeting, reads the TLS request in clear, does the handshake and reads the login. The two
 * threads share the atomics stop_ and held_.
 */
#include "StalledTlsLoginServer.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Lies in the lower 16 bits, so session needs just the first two capability bytes of the request.
constexpr std::uint32_t kClientSsl = 0x800;

struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};

// Exactly `n` bytes through `read` (a recv or an SSL_read of at most so many); false when the
// link ended or said nothing within the socket's receive timeout.
template <typename Read> bool readExactly(std::size_t n, std::string& out, Read read) {
    out.assign(n, '\0');
    // A stream may deliver the bytes in pieces, so one read is not enough.
    for (std::size_t got = 0; got < n;) {
        const long r = read(&out[got], n - got);
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// The header is a three-byte little-endian length and a sequence number, which is ignored here: 20
// 00 00 01 announces 32 bytes.
template <typename Read> bool readPacket(std::string& payload, Read read) {
    std::string header;
    if (!readExactly(4, header, read))
        return false;
    const std::size_t n = static_cast<unsigned char>(header[0]) |
                          static_cast<unsigned char>(header[1]) << 8 |
                          static_cast<std::size_t>(static_cast<unsigned char>(header[2])) << 16;
    return readExactly(n, payload, read);
}

// A protocol 10 greeting as MySQL 8.0 sends it, offering TLS.
std::string greeting() {
    // LONG_PASSWORD, CONNECT_WITH_DB, PROTOCOL_41, SSL, TRANSACTIONS, SECURE_CONNECTION,
    // PLUGIN_AUTH, PLUGIN_AUTH_LENENC_CLIENT_DATA.
    const std::uint32_t caps =
        0x1 | 0x8 | 0x200 | kClientSsl | 0x2000 | 0x8000 | 0x80000 | 0x200000;
    // The protocol byte is a literal of its own, because "\x0a8" would be read as one longer hex
    // escape.
    std::string g = std::string("\x0a") + "8.0.36-stalls" + '\0';
    g += std::string("\7\0\0\0", 4) + "scramble" + '\0';
    g += {static_cast<char>(caps & 0xff), static_cast<char>((caps >> 8) & 0xff)};
    g += std::string("\xff\2\0", 3); // utf8mb4_0900_ai_ci, autocommit
    g += {static_cast<char>((caps >> 16) & 0xff), static_cast<char>((caps >> 24) & 0xff)};
    // 21, the length of the whole scramble: 8 bytes above, 12 below and the closing zero.
    g += '\x15';
    g += std::string(10, '\0');
    g += std::string("twelve-bytes") + '\0';
    g += std::string("mysql_native_password") + '\0';
    const std::size_t n = g.size();
    // The greeting is 81 bytes long, so the third length byte is zero. The sequence number of a
    // first packet is 0.
    return std::string{static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff), '\0',
                       '\0'} +
           g;
}

} // namespace

void StalledTlsLoginServer::ContextFree::operator()(ssl_ctx_st* c) const {
    SSL_CTX_free(c);
}

StalledTlsLoginServer::Socket::~Socket() {
    if (fd_ >= 0)
        ::close(fd_);
}

StalledTlsLoginServer::StalledTlsLoginServer(const std::string& certDir, const std::string& name,
                                             std::chrono::seconds holdFor)
    : context_(SSL_CTX_new(TLS_server_method())), holdFor_(holdFor),
      listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const std::string cert = certDir + "/" + name + ".pem", key = certDir + "/" + name + ".key";
    if (!context_ || SSL_CTX_use_certificate_chain_file(context_.get(), cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_.get(), key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("stalled login server: cannot load " + cert + " and its key");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const int fd = listener_.Fd();
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::listen(fd, 4) != 0)
        throw std::runtime_error("stalled login server: cannot listen on the loopback");
    port_ = ntohs(a.sin_port);
    // Started last, since the thread uses the context and the listener at once.
    thread_ = std::thread([this] { serve(); });
}

StalledTlsLoginServer::~StalledTlsLoginServer() {
    // Both polling loops look at this flag at least about every 100 ms. The join keeps the members
    // alive until the thread has finished with them.
    stop_ = true;
    thread_.join();
}

void StalledTlsLoginServer::serve() {
    while (!stopping()) {
        pollfd p{listener_.Fd(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int fd = ::accept(listener_.Fd(), nullptr, nullptr);
        if (fd >= 0)
            session(fd);
    }
}

void StalledTlsLoginServer::session(int fd) {
    // Closes the descriptor on every return. It is declared before tls, so the SSL object is freed
    // while the descriptor is still open.
    const Socket link(fd);
    // No read of the handshake waits for ever, whatever the client does.
    const timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const std::string hello = greeting();
    if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size()))
        return;
    // The request for TLS: the login's first 32 bytes (capabilities, packet size, character
    // set, filler), nothing else in clear.
    std::string request;
    const auto plain = [fd](char* to, std::size_t n) -> long { return ::recv(fd, to, n, 0); };
    // A client that does not ask for TLS sends its full login here, which is longer than 32 bytes,
    // and is dropped.
    if (!readPacket(request, plain) || request.size() != 32)
        return;
    const std::uint32_t caps =
        static_cast<unsigned char>(request[0]) | static_cast<unsigned char>(request[1]) << 8;
    if (!(caps & kClientSsl))
        return;
    const std::unique_ptr<SSL, SslFree> tls(SSL_new(context_.get()));
    if (!tls || SSL_set_fd(tls.get(), fd) != 1 || SSL_accept(tls.get()) != 1)
        return;
    const auto secured = [&tls](char* to, std::size_t n) -> long {
        return SSL_read(tls.get(), to, static_cast<int>(n));
    };
    std::string login;
    if (!readPacket(login, secured))
        return;
    ++held_;
    // Never an answer: the link is held until the client ends it.
    const auto until = std::chrono::steady_clock::now() + holdFor_;
    while (!stopping() && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[512];
        // Whatever the client still sends is read and discarded. WANT_READ means that no complete
        // data has arrived yet, so the link stays held; any other failure or a close ends the
        // session.
        const int r = SSL_read(tls.get(), buf, sizeof buf);
        if (r <= 0 && SSL_get_error(tls.get(), r) != SSL_ERROR_WANT_READ)
            return;
    }
}
