#include "http/server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/listen_address.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/trace.h"
#include "core/unique_fd.h"
#include "http/admission.h"
#include "http/request_deadline.h"

namespace skv::metrics {
namespace {

std::mutex g_listeningLock;
std::string g_listeningOn;  // written once, under the lock, inside StartServerOnce's call_once

// What the endpoint serves, kept for as long as the daemon that answers from it.
Endpoint g_endpoint;

MHD_Result Handle(void*, MHD_Connection* connection, const char* url, const char* method, const char*, const char*,
                  size_t* uploadSize, void** request) {
    // The first call only announces the request: an answer queued then is taken for one that
    // skips the rest of the request, and the connection is closed after it (no keep-alive).
    static int announced;
    if (*request == nullptr) {
        *request = &announced;
        return MHD_YES;
    }
    // Nothing here takes a body: what comes is dropped, within the request's deadline.
    if (*uploadSize != 0) {
        *uploadSize = 0;
        return MHD_YES;
    }
    deadline::Answering(connection);
    return Answer(g_endpoint.routes, connection, url, method);
}

Admission& TheAdmission() {
    static Admission admission;
    return admission;
}

std::optional<ClientAddress> AddressOf(const sockaddr* address) {
    if (!address) return std::nullopt;
    return ClientAddress::From(address, address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
}

// On libmicrohttpd's listening thread, before the connection is set up.
MHD_Result MayConnect(void*, const sockaddr* address, socklen_t length) {
    const auto client = ClientAddress::From(address, length);
    return client && TheAdmission().MayConnect(*client, Admission::Clock::now()) ? MHD_YES : MHD_NO;
}

void OnConnection(void* context, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code) {
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        TheAdmission().Closed(connection);
    } else {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        if (auto client = AddressOf(info ? info->client_addr : nullptr))
            TheAdmission().Opened(connection, *client, Admission::Clock::now());
    }
    deadline::OnConnection(context, connection, socketContext, code);
}

void OnCompleted(void* context, MHD_Connection* connection, void** requestContext, MHD_RequestTerminationCode code) {
    if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK) TheAdmission().Answered(connection, Admission::Clock::now());
    deadline::OnCompleted(context, connection, requestContext, code);
}

void Complain(const std::string& address, const char* why) {
    log::Linef(log::Priority::Warning, "skelvorin: cannot serve metrics on %s: %s; running without metrics",
              log::Shown(address).c_str(), why);
}

UniqueFd Listen(const ListenAddress& a) {
    const int family = a.address.ss_family;
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd && a.any) {
        // No IPv6 on this host: every IPv4 address instead.
        ListenAddress four;
        auto* v4 = reinterpret_cast<sockaddr_in*>(&four.address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_ANY);
        v4->sin_port = reinterpret_cast<const sockaddr_in6*>(&a.address)->sin6_port;
        four.length = sizeof *v4;
        return Listen(four);
    }
    if (!fd) return fd;
    int on = 1, off = 0;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (family == AF_INET6) ::setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, a.any ? &off : &on, sizeof on);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&a.address), a.length) != 0 ||
        ::listen(fd.Get(), static_cast<int>(kConnectionLimit)) != 0)
        return UniqueFd();
    return fd;
}

int BoundPort(int fd) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
    if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

void Start(const Endpoint& endpoint) {
    const std::string& text = settings::Get().metricsAddress;
    if (text.empty()) return;
    auto address = ParseListenAddress(text);
    if (!address) return;  // already reported with the settings
    UniqueFd fd = Listen(*address);
    if (!fd) {
        Complain(text, std::strerror(errno));
        return;
    }
    const int port = BoundPort(fd.Get());
    g_endpoint = endpoint;
    // A thread for each connection: a large answer being made never holds up a scrape.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL;
    if (address->address.ss_family == AF_INET6) flags |= MHD_USE_IPv6;
    MHD_Daemon* daemon = MHD_start_daemon(flags, 0, MayConnect, nullptr, Handle, nullptr,
                                          MHD_OPTION_LISTEN_SOCKET, fd.Get(),
                                          MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
                                          MHD_OPTION_CONNECTION_TIMEOUT,
                                          static_cast<unsigned>(deadline::kNextRequest.count()),
                                          MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
                                          MHD_OPTION_THREAD_STACK_SIZE, kConnectionStack,
                                          MHD_OPTION_NOTIFY_CONNECTION, OnConnection, nullptr,
                                          MHD_OPTION_NOTIFY_COMPLETED, OnCompleted, nullptr,
                                          MHD_OPTION_END);
    if (!daemon) {
        Complain(text, "the HTTP server did not start");
        return;
    }
    // The daemon owns the socket now, and lives as long as the process.
    (void)fd.Release();
    if (g_endpoint.opened) g_endpoint.opened();
    trace::Event("metrics").Str("op", "listen").Str("address", text).Num("port", port).Emit();
    std::lock_guard lock(g_listeningLock);
    g_listeningOn = text.substr(0, text.rfind(':') + 1) + std::to_string(port);
}

}  // namespace

void StartServerOnce(const Endpoint& endpoint) {
    static std::once_flag once;
    std::call_once(once, Start, endpoint);
}

std::string ListeningOn() {
    std::lock_guard lock(g_listeningLock);
    return g_listeningOn;
}

}  // namespace skv::metrics

#if defined(__SANITIZE_THREAD__)
// libmicrohttpd joins a connection's thread on its listening thread a moment after the thread
// ends, and the process ends at once without stopping the endpoint: one that has just ended may
// still wait to be joined then.
extern "C" const char* __tsan_default_suppressions() { return "thread:libmicrohttpd.so\n"; }
#endif
