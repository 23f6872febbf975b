// SKELVORIN_METRICS: HOST:PORT, where HOST is a numeric IPv4 address, a bracketed IPv6
// address, or empty for every address; PORT 0 takes any free port.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string_view>

namespace skv {

struct ListenAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    bool any = false;  // every address: IPv6 and IPv4 on one socket where the host allows
};

std::optional<ListenAddress> ParseListenAddress(std::string_view text);

}  // namespace skv
