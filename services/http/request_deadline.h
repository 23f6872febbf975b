// A request must come whole in a bounded time however slowly it trickles. libmicrohttpd's own
// time-out starts again with every byte, so a client sending one a second would hold its
// connection for ever: the first request must be whole within kFirstRequest of the
// connection's opening, each later one on a kept-alive connection within kNextRequest of the
// answer before it. A connection that misses its deadline is shut.
#pragma once

#include <microhttpd.h>

#include <chrono>

namespace skv::metrics::deadline {

// Any client sends its request as soon as it connects; one that has not within this holds a
// place for nothing.
inline constexpr std::chrono::seconds kFirstRequest{2};
// Longer than Prometheus's usual scrape intervals, so that it keeps its connection between
// scrapes; also the endpoint's idle time-out.
inline constexpr std::chrono::seconds kNextRequest{75};

// libmicrohttpd's notifications (MHD_OPTION_NOTIFY_CONNECTION on its listening thread,
// MHD_OPTION_NOTIFY_COMPLETED on the connection's).
void OnConnection(void*, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code);
void OnCompleted(void*, MHD_Connection* connection, void** requestContext, MHD_RequestTerminationCode code);
// The access handler answers the connection's request now: no deadline until it is answered.
void Answering(MHD_Connection* connection);

}  // namespace skv::metrics::deadline
