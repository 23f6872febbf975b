// The metrics endpoint: GET /metrics over HTTP, a thread for each connection, when
// SKELVORIN_METRICS asks.
#pragma once

#include <string>

namespace skv::metrics {

// Once per process: without the setting, nothing (no socket). A port that cannot be bound is
// reported in one line on standard error, and the monitor runs on without metrics.
void StartServerOnce();
// The process entry's part: StartServerOnce at the monitor's first publication, which its
// window's creation makes. A second start that only brings the first forward never gets that
// far, so it binds nothing.
void StartAtFirstPublication();
// Called by every publication: the start, when the entry asked for it.
void StartIfAsked();
// HOST:PORT the endpoint listens on, with the port it was given; empty when it does not listen.
std::string ListeningOn();

// A request's line and headers at most. Who may connect is in admission.h, a request's
// deadline in request_deadline.h.
inline constexpr std::size_t kConnectionMemory = 8 * 1024;
// Each connection's thread: what an answer's making needs many times over, a sixteenth of the
// default. Hundreds of slow connections then reserve some megabytes of address space, not
// gigabytes, and a thread starts sooner.
inline constexpr std::size_t kConnectionStack = 512 * 1024;

}  // namespace skv::metrics
