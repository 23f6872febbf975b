// Who may hold one of the endpoint's connections. Many addresses must not get around the
// limits: any local user has all of 127/8, and an IPv6 /64 as many addresses as it likes. So
// connections are counted by address and by network (IPv4 /24, IPv6 /64), and some places are
// kept for clients that have been answered before: a scraper goes on getting in while
// strangers hold connections that never finish a request.
#pragma once

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace skv::metrics {

// Every connection at once.
inline constexpr unsigned kConnectionLimit = 512;
// A scraper needs one, a browser a handful: one address cannot take the places of the others.
inline constexpr unsigned kConnectionsPerAddress = 8;
// Strangers (connections that have not finished a request) from one network.
inline constexpr unsigned kStrangersPerNetwork = 64;
// Places strangers never take: what the known clients keep while strangers hold the rest.
inline constexpr unsigned kKeptForKnown = 128;
// How long an address stays known after its last answer; longer than any scrape interval.
inline constexpr std::chrono::hours kKnownFor{1};
// Known addresses remembered at most; the one answered longest ago makes room.
inline constexpr std::size_t kKnownAddresses = 1024;

// A client's address, an IPv4 one mapped into IPv6 taken as the IPv4 one.
struct ClientAddress {
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
    bool v4 = false;

    // Nothing for a family other than IPv4 and IPv6.
    static std::optional<ClientAddress> From(const sockaddr* address, socklen_t length);
    // Its network: the /24 of an IPv4 address, the /64 of an IPv6 one.
    ClientAddress Network() const;
    bool operator==(const ClientAddress&) const = default;
};

struct ClientAddressHash {
    std::size_t operator()(const ClientAddress& a) const;
};

// The counts, for any thread; `connection` is only a name for the connection here.
class Admission {
public:
    using Clock = std::chrono::steady_clock;

    // Whether a new connection from `address` may come in now.
    bool MayConnect(const ClientAddress& address, Clock::time_point now);
    // A connection came in (a stranger unless its address is known) and until Closed holds a
    // place.
    void Opened(const void* connection, const ClientAddress& address, Clock::time_point now);
    // The connection finished a request: its address is known from now on, and it is no longer
    // a stranger.
    void Answered(const void* connection, Clock::time_point now);
    void Closed(const void* connection);

private:
    struct Held {
        ClientAddress address;
        bool stranger = true;
    };
    bool KnownLocked(const ClientAddress& address, Clock::time_point now) const;
    void CountStrangerLocked(const ClientAddress& address, int by);

    std::mutex mutex_;
    std::unordered_map<const void*, Held> held_;
    std::unordered_map<ClientAddress, unsigned, ClientAddressHash> byAddress_;
    std::unordered_map<ClientAddress, unsigned, ClientAddressHash> strangersByNetwork_;
    std::unordered_map<ClientAddress, Clock::time_point, ClientAddressHash> known_;  // last answer
    unsigned strangers_ = 0;
};

}  // namespace skv::metrics
