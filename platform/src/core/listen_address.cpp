/*
 * Turns HOST:PORT text into a socket address ready for use, or nothing when any part is malformed.
 * The port is checked first, then the form of the host picks the IPv6 wildcard, a bracketed IPv6
 * address or an IPv4 address. Names are not resolved.
 */
#include "core/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace skv {

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
    // The last colon, because an IPv6 host has its own: "[::1]:9793" splits into "[::1]" and
    // "9793".
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
    // Five digits at most keep the sum at 99999 or less, so it cannot overflow before the range
    // check.
    if (port.empty() || port.size() > 5) return std::nullopt;
    unsigned number = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number > 65535) return std::nullopt;

    ListenAddress a;
    if (host.empty()) {
        auto* six = reinterpret_cast<sockaddr_in6*>(&a.address);
        six->sin6_family = AF_INET6;
        six->sin6_addr = in6addr_any;
        six->sin6_port = htons(static_cast<std::uint16_t>(number));
        a.length = sizeof *six;
        a.any = true;
        return a;
    }
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return std::nullopt;
        // inet_pton needs a terminated string, which a view does not promise.
        std::string inner(host.substr(1, host.size() - 2));
        auto* six = reinterpret_cast<sockaddr_in6*>(&a.address);
        if (::inet_pton(AF_INET6, inner.c_str(), &six->sin6_addr) != 1) return std::nullopt;
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(static_cast<std::uint16_t>(number));
        a.length = sizeof *six;
        return a;
    }
    std::string four(host);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.address);
    if (::inet_pton(AF_INET, four.c_str(), &v4->sin_addr) != 1) return std::nullopt;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(number));
    a.length = sizeof *v4;
    return a;
}

}  // namespace skv
