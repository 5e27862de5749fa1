/*
 * Carries TCP connections to a loopback port and holds the bytes back on the way. One thread
 * accepts clients, opens a matching connection to the target for each and starts a pump thread
 * that owns both sockets until it closes them. A pump stamps what it reads with a due time, queues
 * it per direction and writes it out once that time has come, passing the server's first packet
 * through the greeting rewrite when one is wanted. The threads share the stop and stall flags, the
 * delay and the round trip count, all atomic, so a change of delay reaches open connections with
 * the next bytes read.
 */
#include "DelayProxy.h"

#include <arpa/inet.h>
#include <ctime>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

namespace {

// The due time is fixed when the bytes are read. Queues are drained from the front only, so after
// the delay drops from 50 ms to 5 ms a new chunk still waits behind older ones and byte order is
// kept.
struct Chunk {
    Clock::time_point due;
    std::string bytes;
};

// `held` holds the server's first bytes: once the whole first packet is there, returns what to
// send on (the packet rewritten, then whatever followed it); until then, nothing.
std::string rewriteGreeting(const std::string& held, MySqlGreeting::Server kind) {
    if (held.size() < 4)
        return {};
    // A packet starts with a three-byte little-endian payload length and a sequence byte: 4a 00 00
    // means 74 bytes, so the packet is whole at 78. The unsigned casts keep bytes from 0x80 up
    // from turning negative.
    const std::size_t length = static_cast<unsigned char>(held[0]) |
                               static_cast<unsigned char>(held[1]) << 8 |
                               static_cast<std::size_t>(static_cast<unsigned char>(held[2])) << 16;
    if (held.size() < 4 + length)
        return {};
    std::string payload = held.substr(4, length);
    if (payload.empty() || payload[0] != 10)
        return held; // an error packet (too many connections, a host refused): as it is
    MySqlGreeting::Rewrite(payload, kind);
    std::string out;
    // The length is taken again from the rewritten payload so that the header matches it; the
    // sequence byte stays as the server sent it.
    out += static_cast<char>(payload.size() & 0xff);
    out += static_cast<char>((payload.size() >> 8) & 0xff);
    out += static_cast<char>((payload.size() >> 16) & 0xff);
    out += held[3];
    return out + payload + held.substr(4 + length);
}

// Without this the kernel may hold small writes back to merge them, adding a wait on top of the
// configured one.
void noDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

} // namespace

DelayProxy::DelayProxy(unsigned targetPort, std::chrono::microseconds roundTrip,
                       MySqlGreeting::Server greeting, const char* listenAddress,
                       unsigned listenPort)
    : targetPort_(targetPort), halfTripUs_(roundTrip.count() / 2), greeting_(greeting) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(listenPort));
    if (::inet_pton(AF_INET, listenAddress, &a.sin_addr) != 1 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0)
        throw std::runtime_error("proxy: cannot listen");
    // With port 0 the system picks a free one at bind, so the real number has to be read back.
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

DelayProxy::~DelayProxy() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // The acceptor appends to pumps_ without a lock, so it must have ended before the pumps are
    // joined.
    acceptor_.join();
    for (std::thread& t : pumps_)
        t.join();
}

void DelayProxy::acceptLoop() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The 100 ms limit lets the loop look at stop_ again when no client comes.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0)
            continue;
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(targetPort_));
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            ::close(server);
            continue;
        }
        noDelay(client);
        noDelay(server);
        pumps_.emplace_back([this, client, server] { pump(client, server); });
    }
}

// Both directions of one connection: bytes are read as soon as they come and written once
// they have waited half a round trip.
void DelayProxy::pump(int client, int server) {
    std::deque<Chunk> toServer, toClient;
    bool open = true;
    bool serverSpoke = false; // since the client last did
    // The server's first packet, held until whole where it is to be rewritten.
    bool greeted = greeting_ == MySqlGreeting::Server::MariaDb;
    std::string greeting;
    char buf[65536];
    while (open && !stop_) {
        // A stalled pump neither reads nor writes but keeps both sockets open, and still sees
        // stop_ every 20 ms.
        if (stalled_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        const auto now = Clock::now();
        auto flush = [&](std::deque<Chunk>& q, int fd) {
            while (!q.empty() && q.front().due <= now) {
                const std::string& b = q.front().bytes;
                for (std::size_t done = 0; done < b.size();) {
                    // One send may take only part of a chunk, hence the loop. MSG_NOSIGNAL turns a
                    // write to a closed peer into an error return instead of a SIGPIPE that would
                    // end the process.
                    const ssize_t w = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
                    if (w <= 0) {
                        open = false;
                        return;
                    }
                    done += static_cast<std::size_t>(w);
                }
                q.pop_front();
            }
        };
        flush(toServer, server);
        flush(toClient, client);
        // Wait for data or the next chunk's time, to the microsecond (ppoll), without spinning.
        auto wait = std::chrono::microseconds(50000);
        // The nearest front chunk sets the wait: one due in 300 us gives 300 us, while empty
        // queues leave the 50 ms that bounds how late stop_ is noticed here.
        for (const auto* q : {&toServer, &toClient})
            if (!q->empty())
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::microseconds>(
                                          q->front().due - now));
        // ppoll refuses a negative timeout, which an overdue chunk left by a failed send would
        // give.
        wait = std::max(wait, std::chrono::microseconds(0));
        const timespec ts{static_cast<time_t>(wait.count() / 1000000),
                          static_cast<long>(wait.count() % 1000000) * 1000};
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::ppoll(p, 2, &ts, nullptr) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
            if (n <= 0) {
                open = false;
                break;
            }
            std::string bytes(buf, static_cast<std::size_t>(n));
            if (i == 1)
                serverSpoke = true;
            else if (serverSpoke) {
                // Clearing the flag counts a request once however many reads it takes: a reply,
                // then a query arriving in two pieces, adds one.
                serverSpoke = false;
                ++roundTrips_;
            }
            if (i == 1 && !greeted) {
                // The greeting may come in several reads. Nothing is queued until it is whole, so
                // its delay runs from the read that completed it.
                greeting += bytes;
                bytes = rewriteGreeting(greeting, greeting_);
                if (bytes.empty())
                    continue;
                greeted = true;
            }
            (i == 0 ? toServer : toClient)
                .push_back({Clock::now() + std::chrono::microseconds(halfTripUs_.load()),
                            std::move(bytes)});
        }
    }
    ::close(client);
    ::close(server);
}
