// SKELVORIN_METRICS's HOST:PORT: what the parser accepts is a whole socket address of one of the
// two families, with the port the text names; nothing else is accepted.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/listen_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that a read past the text's end is caught.
    std::string text(reinterpret_cast<const char*>(data), size);
    auto parsed = skv::ParseListenAddress(std::string_view(text.data(), text.size()));
    if (!parsed) return 0;
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) std::abort();
    std::string port = text.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) std::abort();
    unsigned long number = std::strtoul(port.c_str(), nullptr, 10);
    if (number > 65535) std::abort();
    std::uint16_t networkPort = 0;
    switch (parsed->address.ss_family) {
    case AF_INET: {
        if (parsed->length != sizeof(sockaddr_in)) std::abort();
        sockaddr_in in;
        std::memcpy(&in, &parsed->address, sizeof in);
        networkPort = in.sin_port;
        break;
    }
    case AF_INET6: {
        if (parsed->length != sizeof(sockaddr_in6)) std::abort();
        sockaddr_in6 in6;
        std::memcpy(&in6, &parsed->address, sizeof in6);
        networkPort = in6.sin6_port;
        break;
    }
    default:
        std::abort();
    }
    if (ntohs(networkPort) != number) std::abort();
    // Every address is asked for only by an empty host.
    if (parsed->any != (colon == 0)) std::abort();
    return 0;
}
