// The metrics endpoint: GET /metrics over HTTP on its own thread, when SKELVORIN_METRICS asks.
#pragma once

#include <string>

namespace skv::metrics {

// Once per process: without the setting, nothing (no socket). A port that cannot be bound is
// reported in one line on standard error, and the monitor runs on without metrics.
void StartServerOnce();
// HOST:PORT the endpoint listens on, with the port it was given; empty when it does not listen.
std::string ListeningOn();

// Limits that keep hostile or idle clients from tying the endpoint up; a request's own deadline
// is in request_deadline.h.
inline constexpr unsigned kConnectionLimit = 512;
// A scraper needs one, a browser a handful: one address cannot take the places of the others.
inline constexpr unsigned kConnectionsPerAddress = 8;
inline constexpr std::size_t kConnectionMemory = 8 * 1024;  // request line and headers

}  // namespace skv::metrics
