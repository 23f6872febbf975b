// A bare HTTP/1.1 client on loopback for the metrics endpoint's tests: whole requests as bytes,
// the reply read until the server closes (or, on a kept connection, as long as it says), every
// wait bounded.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace http {

struct Reply {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;
};

// The loopback address 127.0.0.`host`, in network order: the endpoint tells clients apart by
// their address, and every one of 127/8 is this host's.
inline std::uint32_t Loopback(int host) { return htonl(0x7F000000u | static_cast<std::uint32_t>(host)); }

// The loopback address of the `n`th of many clients, as Connect's `from`: 127.0.0.(10 + n) in
// one /24, or 127.0.n.10, each in a /24 of its own.
inline int ClientAddress(int n, bool ownNetworks) { return ownNetworks ? (n << 8 | 10) : 10 + n; }

// Room for `count` more sockets in this process.
inline void AllowSockets(int count) {
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = std::max<rlim_t>(r.rlim_cur, std::min<rlim_t>(r.rlim_max, static_cast<rlim_t>(count) + 256));
    setrlimit(RLIMIT_NOFILE, &r);
}

// A socket to 127.0.0.1:port from 127.0.0.`from`, or -1; connecting, not yet connected, when
// `nonBlocking`.
inline int Connect(int port, int from = 1, bool nonBlocking = false) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = Loopback(from);
    if (from != 1 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = Loopback(1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && !(nonBlocking && errno == EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A chunked body that starts at `at` in `raw`, once it is all there: the body, and in `end` where
// the reply ends. Nothing while more is to come.
inline std::optional<std::string> Unchunked(const std::string& raw, std::size_t at, std::size_t& end) {
    std::string body;
    for (;;) {
        const std::size_t line = raw.find("\r\n", at);
        if (line == std::string::npos) return std::nullopt;
        const std::size_t size = std::strtoul(raw.c_str() + at, nullptr, 16);
        if (size == 0) {
            // No trailers are sent: the last chunk's line and an empty one.
            if (raw.size() < line + 4) return std::nullopt;
            end = line + 4;
            return body;
        }
        if (raw.size() < line + 2 + size + 2) return std::nullopt;
        body.append(raw, line + 2, size);
        at = line + 2 + size + 2;
    }
}

// Reads one whole reply (its body as long as Content-Length says, or chunked) on a connection
// that stays open; nothing when the server closes first or time runs out. `raw` keeps what came
// after it (the next reply, when requests went out together) for the next call.
inline std::optional<Reply> ReadReply(int fd, std::string& raw,
                                      std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        auto end = raw.find("\r\n\r\n");
        if (end != std::string::npos) {
            if (raw.rfind("HTTP/1.", 0) != 0) return std::nullopt;
            Reply r;
            r.status = std::atoi(raw.c_str() + 9);
            r.head = raw.substr(0, end);
            auto length = r.head.find("Content-Length: ");
            if (length == std::string::npos) {
                if (r.head.find("Transfer-Encoding: chunked") == std::string::npos) return std::nullopt;
                std::size_t replyEnd = 0;
                if (auto body = Unchunked(raw, end + 4, replyEnd)) {
                    r.body = std::move(*body);
                    raw.erase(0, replyEnd);
                    return r;
                }
            } else {
                std::size_t size = std::strtoul(raw.c_str() + length + 16, nullptr, 10);
                if (raw.size() >= end + 4 + size) {
                    r.body = raw.substr(end + 4, size);
                    raw.erase(0, end + 4 + size);
                    return r;
                }
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char buffer[8192];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
}

// Sends `request` from 127.0.0.`from` and reads until the server closes. Nothing when the
// connection fails or the server closes without a status line.
inline std::optional<Reply> Exchange(int port, const std::string& request,
                                     std::chrono::milliseconds patience = std::chrono::seconds(10), int from = 1) {
    int fd = Connect(port, from);
    if (fd < 0) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + patience;
    // A server that refuses early may close before all is sent: what it answered still counts.
    for (std::size_t sent = 0; sent < request.size();) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[8192];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return std::nullopt;
    Reply r;
    r.status = std::atoi(raw.c_str() + 9);
    r.head = raw.substr(0, end);
    r.body = raw.substr(end + 4);
    return r;
}

inline std::optional<Reply> Get(int port, const std::string& path = "/metrics") {
    return Exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

}  // namespace http
