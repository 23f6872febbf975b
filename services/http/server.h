// The metrics endpoint: GET /metrics over HTTP, a thread for each connection, when
// SKELVORIN_METRICS asks.
#pragma once

#include <span>
#include <string>

#include "http/answer.h"

namespace skv::metrics {

// What the endpoint serves, handed in by whoever starts it: the route table, and what comes on
// once it listens.
struct Endpoint {
    std::span<const Path> routes;
    void (*opened)() = nullptr;
};

// Once per process: without the setting, nothing (no socket). A port that cannot be bound is
// reported in one line on standard error, and the monitor runs on without metrics. Once it
// listens, a `metrics` trace event gives the bound port (tests ask for port 0).
void StartServerOnce(const Endpoint& endpoint);
// HOST:PORT the endpoint listens on, with the port it was given; empty when it does not listen
// (or has not been started).
std::string ListeningOn();

// A request's line and headers at most. Who may connect is in admission.h, a request's
// deadline in request_deadline.h.
inline constexpr std::size_t kConnectionMemory = 8 * 1024;
// Each connection's thread: what an answer's making needs many times over, a sixteenth of the
// default. Hundreds of slow connections then reserve some megabytes of address space, not
// gigabytes, and a thread starts sooner.
inline constexpr std::size_t kConnectionStack = 512 * 1024;

}  // namespace skv::metrics
