// The channel between instances of this user: each process listens on one Unix socket in the
// instance directory; others connect to ask for a window by class and title, or to bring one
// forward. Only peers running as this user are answered or believed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "metrics/status_text.h"

namespace skv::shell {

// How this process answers its peers, from its own windows: the window manager says.
struct Answers {
    std::uint32_t (*find)(const std::optional<std::u16string>& className, const std::optional<std::u16string>& title) = nullptr;
    bool (*foreground)(std::uint32_t value) = nullptr;  // low bit: with its owned windows
};

// Starts this process's listening socket and its thread, once (the first call's answers hold).
// False when there is no usable instance directory (the process then simply cannot be found).
bool StartInstanceChannel(const Answers& answers);

struct PeerWindow {
    int pid = 0;
    std::uint32_t value = 0;  // the window's handle value in that process
};

// Asks every live peer, oldest process id first, for a top-level window; stale entries of
// processes that are gone are removed on the way.
std::optional<PeerWindow> FindInPeers(const std::optional<std::u16string>& className,
                                      const std::optional<std::u16string>& title);

// The state of the first peer that is a monitor (it has published one).
std::optional<metrics::Status> StatusOfPeers();

// Asks the peer to bring its window forward (low bit of `value`: with its owned windows).
bool ForegroundInPeer(int pid, std::uint32_t value);

}  // namespace skv::shell
