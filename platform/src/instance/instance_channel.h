// The channel between instances of this user: each process listens on one Unix socket in the
// instance directory; others connect to ask for a window by class and title, or to bring one
// forward. Only peers running as this user are answered or believed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace skv::shell {

// How this process answers its peers, from its own windows: the window manager says.
struct Answers {
    std::uint32_t (*find)(const std::optional<std::u16string>& className, const std::optional<std::u16string>& title) = nullptr;
    bool (*foreground)(std::uint32_t value) = nullptr;  // low bit: with its owned windows
};

// What this process tells a peer that asks for its state (`skelvorin --status`), which the
// channel carries without reading it: `fill` writes `size` bytes, false while there is nothing
// to tell. Set before the first window; a process that never sets it has nothing to tell.
struct StatusRecord {
    std::uint32_t size = 0;
    bool (*fill)(unsigned char* out) = nullptr;
};
void AnswerStatusWith(const StatusRecord& record);

// Starts this process's listening socket and its thread, once (the first call's answers hold).
// False when there is no usable instance directory (the process then simply cannot be found).
bool StartInstanceChannel(const Answers& answers);
// The process is ending: its socket goes, so nothing is left for the next start to clear.
void LeaveInstanceChannel();
// The same from a handler of a fatal signal (async-signal-safe).
void LeaveInstanceChannelFromSignal();

struct PeerWindow {
    int pid = 0;
    std::uint32_t value = 0;  // the window's handle value in that process
};

// Asks every live peer, oldest process id first, for a top-level window; stale entries of
// processes that are gone are removed on the way.
std::optional<PeerWindow> FindInPeers(const std::optional<std::u16string>& className,
                                      const std::optional<std::u16string>& title);

// The record of the first peer that tells one of `size` bytes that `sane` accepts, into `out`:
// the peers in this user's directory first, then the service's. False when none does.
bool StatusOfPeers(unsigned char* out, std::size_t size, bool (*sane)(const unsigned char* record));

// Asks the peer to bring its window forward (low bit of `value`: with its owned windows).
bool ForegroundInPeer(int pid, std::uint32_t value);
// The process id of the last peer asked so, whether it did or not; 0 for none.
int PeerAskedForward();

}  // namespace skv::shell
