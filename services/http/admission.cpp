/*
 * Decides from counts under one mutex whether a client address may take another connection, and
 * keeps those counts in step as connections open, finish requests and close. MayConnect only reads
 * the counts; the place is taken by Opened and given back by Closed. Answered, in between, turns a
 * stranger into a known client and starts or renews its hour. Methods ending in Locked expect the
 * caller to hold the mutex.
 */
#include "http/admission.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace skv::metrics {

std::optional<ClientAddress> ClientAddress::From(const sockaddr* address, socklen_t length) {
    if (!address) return std::nullopt;
    ClientAddress a;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        // The port is left out, so connections from one host compare equal.
        std::memcpy(a.bytes.data(), &in.sin_addr, 4);
        a.v4 = true;
        return a;
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, address, sizeof in6);
        // On a dual-stack socket IPv4 clients come as ::ffff:a.b.c.d; as one /64 they would all
        // be one network.
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            std::memcpy(a.bytes.data(), in6.sin6_addr.s6_addr + 12, 4);
            a.v4 = true;
        } else {
            std::memcpy(a.bytes.data(), in6.sin6_addr.s6_addr, 16);
        }
        return a;
    }
    return std::nullopt;
}

ClientAddress ClientAddress::Network() const {
    ClientAddress n = *this;
    std::fill(n.bytes.begin() + (v4 ? 3 : 8), n.bytes.end(), 0);
    return n;
}

std::size_t ClientAddressHash::operator()(const ClientAddress& a) const {
    const std::string_view bytes(reinterpret_cast<const char*>(a.bytes.data()), a.bytes.size());
    return std::hash<std::string_view>{}(bytes) ^ static_cast<std::size_t>(a.v4);
}

bool Admission::KnownLocked(const ClientAddress& address, Clock::time_point now) const {
    auto it = known_.find(address);
    return it != known_.end() && now - it->second < kKnownFor;
}

void Admission::CountStrangerLocked(const ClientAddress& address, int by) {
    strangers_ = static_cast<unsigned>(static_cast<int>(strangers_) + by);
    const ClientAddress network = address.Network();
    unsigned& count = strangersByNetwork_[network];
    count = static_cast<unsigned>(static_cast<int>(count) + by);
    // Without this the map would keep an entry for every network ever seen.
    if (count == 0) strangersByNetwork_.erase(network);
}

bool Admission::MayConnect(const ClientAddress& address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (held_.size() >= kConnectionLimit) return false;
    if (auto it = byAddress_.find(address); it != byAddress_.end() && it->second >= kConnectionsPerAddress) return false;
    if (KnownLocked(address, now)) return true;
    // 512 less 128: from 384 strangers on, an unknown address is turned away, while a known one
    // has already passed above.
    if (strangers_ >= kConnectionLimit - kKeptForKnown) return false;
    auto network = strangersByNetwork_.find(address.Network());
    return network == strangersByNetwork_.end() || network->second < kStrangersPerNetwork;
}

void Admission::Opened(const void* connection, const ClientAddress& address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const bool stranger = !KnownLocked(address, now);
    // A connection already held is not counted again, since Closed takes it off only once.
    if (!held_.try_emplace(connection, Held{address, stranger}).second) return;
    ++byAddress_[address];
    if (stranger) CountStrangerLocked(address, +1);
}

void Admission::Answered(const void* connection, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = held_.find(connection);
    if (it == held_.end()) return;
    Held& h = it->second;
    // Only this connection stops being a stranger; others open from the same address stay counted
    // until they answer or close.
    if (h.stranger) {
        h.stranger = false;
        CountStrangerLocked(h.address, -1);
    }
    if (known_.size() >= kKnownAddresses && !known_.contains(h.address)) {
        known_.erase(std::min_element(known_.begin(), known_.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    known_[h.address] = now;
}

void Admission::Closed(const void* connection) {
    std::lock_guard lock(mutex_);
    auto it = held_.find(connection);
    if (it == held_.end()) return;
    // Copied because the erase destroys the entry. The stored flag says whether a stranger was
    // counted, even if the address has become known or lapsed since.
    const Held h = it->second;
    held_.erase(it);
    if (auto count = byAddress_.find(h.address); count != byAddress_.end() && --count->second == 0) byAddress_.erase(count);
    if (h.stranger) CountStrangerLocked(h.address, -1);
}

}  // namespace skv::metrics
