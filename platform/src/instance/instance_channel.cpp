#include "instance/instance_channel.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/unique_fd.h"
#include "instance/instance_dir.h"
#include "instance/instance_wire.h"

namespace skv::shell {
namespace {

using Clock = std::chrono::steady_clock;

// A peer that does not answer in this time is passed over; a live instance answers at once.
constexpr auto kPeerTimeout = std::chrono::milliseconds(3000);
// A caller sends its request as soon as it connects; one that does not is dropped well before
// a waiting caller's own time-out, so idle connections cannot hide this instance.
constexpr auto kAnswerDeadline = std::chrono::milliseconds(500);
// Connections answered at once; more wait in the backlog until one ends.
constexpr int kMaxInFlight = 16;
constexpr int kBacklog = 128;
// A foreground request waits for the peer's UI thread, which may be busy for a moment.
constexpr auto kForegroundTimeout = std::chrono::milliseconds(5000);

std::string SocketPath(const std::string& dir, int pid) { return dir + "/" + std::to_string(pid) + ".sock"; }

// This process's socket, where a handler of a fatal signal can remove it: set once, before the
// thread that answers peers starts, and only read after.
char g_listening[sizeof(sockaddr_un::sun_path)] = {};
std::atomic<pid_t> g_listeningPid{0};

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::optional<ucred> PeerCredentials(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return std::nullopt;
    return cred;
}

bool PeerIsUser(int fd, uid_t uid) {
    auto cred = PeerCredentials(fd);
    return cred && cred->uid == uid;
}

// Root and the status group may ask a monitor of another user for its state, and nothing else.
bool PeerMayAskStatus(int fd, const ucred& cred) {
    const gid_t group = StatusGroup();
    if (cred.uid == 0) return true;
    if (group == static_cast<gid_t>(-1)) return false;
    if (cred.gid == group) return true;
    std::vector<gid_t> groups(64);
    for (;;) {
        socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            groups.resize(length / sizeof(gid_t));
            return std::find(groups.begin(), groups.end(), group) != groups.end();
        }
        if (errno != ERANGE || length <= groups.size() * sizeof(gid_t)) return false;
        groups.resize(length / sizeof(gid_t));
    }
}

int MillisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads exactly `size` bytes before the deadline.
bool ReadAll(int fd, unsigned char* buffer, std::size_t size, Clock::time_point deadline) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::recv(fd, buffer + got, size - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        pollfd p{fd, POLLIN, 0};
        int left = MillisecondsLeft(deadline);
        if (left == 0) return false;
        int r = ::poll(&p, 1, left);
        if (r < 0 && errno != EINTR) return false;
    }
    return true;
}

bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;  // requests and replies fit a socket buffer: anything else is a dead peer
    }
    return true;
}

class Channel {
public:
    bool Start(const Answers& answers) {
        std::lock_guard lock(mutex_);
        if (started_) return listening_;
        started_ = true;
        answers_ = answers;  // before the thread that reads it starts
        auto dir = InstanceDirectory();
        if (!dir) return false;
        path_ = SocketPath(*dir, static_cast<int>(::getpid()));
        sockaddr_un address{};
        if (!FillAddress(path_, address)) return false;
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd) return false;
        if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            // Our own process id names it, so whatever is there was left by a dead process.
            if (errno != EADDRINUSE || ::unlink(path_.c_str()) != 0 ||
                ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                return false;
        }
        // Below the service's runtime directory its group may connect too; the peer check
        // still lets it ask for the state only.
        if ((InstanceDirectoryShared() && ::chmod(path_.c_str(), 0660) != 0) || ::listen(fd.Get(), kBacklog) != 0) {
            ::unlink(path_.c_str());
            return false;
        }
        listen_ = std::move(fd);
        owner_ = ::getpid();
        std::memcpy(g_listening, path_.c_str(), path_.size() + 1);
        g_listeningPid.store(owner_);
        // The program's own way out says so itself; exit() is a test program's.
        std::atexit([] { Instance()->Leave(); });
        // Detached, and holding the channel: at exit the process ends around it; nothing waits
        // for a peer's request.
        std::thread([self = Instance()] { self->Serve(); }).detach();
        listening_ = true;
        return true;
    }

    void AnswerStatusWith(const StatusRecord& record) {
        std::lock_guard lock(mutex_);
        status_ = record;
    }

    static const std::shared_ptr<Channel>& Instance() {
        static const std::shared_ptr<Channel> channel = std::make_shared<Channel>();
        return channel;
    }

    void Leave() {
        closing_.store(true);
        std::lock_guard lock(mutex_);
        // A forked child leaving must not take its parent's socket away.
        if (listening_ && ::getpid() == owner_) ::unlink(path_.c_str());
    }

private:
    void Serve() {
        for (;;) {
            {
                std::unique_lock lock(slotsMutex_);
                slotFree_.wait(lock, [&] { return inFlight_ < kMaxInFlight; });
            }
            pollfd p{listen_.Get(), POLLIN, 0};
            if (::poll(&p, 1, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            UniqueFd peer(::accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!peer) {
                // Out of descriptors: give the process a moment rather than spin on poll.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            if (closing_.load()) return;
            auto cred = PeerCredentials(peer.Get());
            if (!cred) continue;
            const bool sameUser = cred->uid == ::geteuid();
            if (!sameUser && !PeerMayAskStatus(peer.Get(), *cred)) continue;  // refused: closed without a word
            {
                std::lock_guard lock(slotsMutex_);
                ++inFlight_;
            }
            try {
                std::thread([self = Instance(), fd = std::move(peer), sameUser] {
                    self->Answer(fd.Get(), sameUser);
                    self->EndAnswer();
                }).detach();
            } catch (const std::system_error&) {
                EndAnswer();  // no thread to be had: the caller is closed on and may ask again
            }
        }
    }

    void EndAnswer() {
        {
            std::lock_guard lock(slotsMutex_);
            --inFlight_;
        }
        slotFree_.notify_one();
    }

    // Another user (root, the status group) asks for the state only: windows are this user's.
    void Answer(int fd, bool sameUser) {
        auto deadline = Clock::now() + kAnswerDeadline;
        unsigned char buffer[wire::kMaxRequestSize];
        if (!ReadAll(fd, buffer, wire::kHeaderSize, deadline)) return;
        std::size_t size = wire::AnnouncedSize(buffer);
        if (size == 0) return;
        if (!ReadAll(fd, buffer + wire::kHeaderSize, size - wire::kHeaderSize, deadline)) return;
        auto request = wire::Decode(buffer, size);
        if (!request || (!sameUser && request->op != wire::Op::Status)) return;
        if (request->op == wire::Op::Status) {
            StatusRecord record;
            {
                std::lock_guard lock(mutex_);
                record = status_;
            }
            std::vector<unsigned char> reply(wire::kStatusHeaderSize + record.size);
            const bool told = record.fill && record.fill(reply.data() + wire::kStatusHeaderSize);
            WriteAll(fd, reply.data(), wire::EncodeStatusHeader(told ? record.size : 0, reply.data()));
            return;
        }
        std::uint32_t result = 0;
        if (request->op == wire::Op::Find)
            result = answers_.find ? answers_.find(request->className, request->title) : 0;
        else
            result = answers_.foreground && answers_.foreground(request->value) ? 1 : 0;
        unsigned char reply[wire::kReplySize];
        wire::EncodeReply(result, reply);
        WriteAll(fd, reply, sizeof reply);
    }

    std::mutex mutex_;
    bool started_ = false;
    bool listening_ = false;
    Answers answers_;
    StatusRecord status_;
    std::atomic<bool> closing_{false};
    std::mutex slotsMutex_;
    std::condition_variable slotFree_;
    int inFlight_ = 0;
    std::string path_;
    pid_t owner_ = 0;
    UniqueFd listen_;
};

enum class Outcome { Answered, Stale, Unanswered };

// Sends the request and reads what comes back: `header` bytes, then as many more as
// `restSize` finds announced in them.
using RestSize = std::function<std::optional<std::size_t>(const unsigned char* header)>;
Outcome Exchange(const std::string& path, uid_t peer, const wire::Request& request, std::chrono::milliseconds timeout,
                 unsigned char* reply, std::size_t header, const RestSize& restSize) {
    sockaddr_un address{};
    if (!FillAddress(path, address)) return Outcome::Unanswered;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return Outcome::Unanswered;
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return errno == ECONNREFUSED ? Outcome::Stale : Outcome::Unanswered;
    // The directory keeps others out; the credentials make sure of it.
    if (!PeerIsUser(fd.Get(), peer)) return Outcome::Unanswered;
    unsigned char buffer[wire::kMaxRequestSize];
    std::size_t size = wire::Encode(request, buffer);
    if (size == 0 || !WriteAll(fd.Get(), buffer, size)) return Outcome::Unanswered;
    const auto deadline = Clock::now() + timeout;
    if (!ReadAll(fd.Get(), reply, header, deadline)) return Outcome::Unanswered;
    auto rest = restSize(reply);
    if (!rest) return Outcome::Unanswered;
    if (*rest != 0 && !ReadAll(fd.Get(), reply + header, *rest, deadline)) return Outcome::Unanswered;
    return Outcome::Answered;
}

Outcome Ask(const std::string& path, const wire::Request& request, std::chrono::milliseconds timeout,
            std::uint32_t& result) {
    unsigned char reply[wire::kReplySize];
    Outcome outcome = Exchange(path, ::geteuid(), request, timeout, reply, sizeof reply,
                               [](const unsigned char*) { return std::optional<std::size_t>(0); });
    if (outcome != Outcome::Answered) return outcome;
    auto value = wire::DecodeReply(reply, sizeof reply);
    if (!value) return Outcome::Unanswered;
    result = *value;
    return Outcome::Answered;
}

void RemoveStale(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid())
        ::unlink(path.c_str());
}

std::vector<int> PeerIds(const std::string& dir) {
    std::vector<int> ids;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return ids;
    const int self = static_cast<int>(::getpid());
    while (dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        char* end = nullptr;
        errno = 0;
        long pid = std::strtol(name, &end, 10);
        if (end == name || errno != 0 || pid <= 0 || pid > 0x7FFFFFFF || std::strcmp(end, ".sock") != 0) continue;
        if (static_cast<int>(pid) != self) ids.push_back(static_cast<int>(pid));
    }
    ::closedir(d);
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

bool StartInstanceChannel(const Answers& answers) { return Channel::Instance()->Start(answers); }

void LeaveInstanceChannel() { Channel::Instance()->Leave(); }

void LeaveInstanceChannelFromSignal() {
    // getpid and unlink are async-signal-safe; a forked child's socket is its parent's.
    if (g_listeningPid.load() == ::getpid()) ::unlink(g_listening);
}

std::optional<PeerWindow> FindInPeers(const std::optional<std::u16string>& className,
                                      const std::optional<std::u16string>& title) {
    auto dir = InstanceDirectory();
    if (!dir) return std::nullopt;
    wire::Request request;
    request.op = wire::Op::Find;
    request.className = className;
    request.title = title;
    for (int pid : PeerIds(*dir)) {
        std::string path = SocketPath(*dir, pid);
        std::uint32_t value = 0;
        switch (Ask(path, request, kPeerTimeout, value)) {
            case Outcome::Answered:
                if (value != 0) return PeerWindow{pid, value};
                break;
            case Outcome::Stale:
                RemoveStale(path);
                break;
            case Outcome::Unanswered:
                break;
        }
    }
    return std::nullopt;
}

namespace {

// The record of the first monitor in `dir` that runs as `owner`.
bool StatusIn(const std::string& dir, uid_t owner, unsigned char* out, std::size_t size,
              bool (*sane)(const unsigned char*)) {
    wire::Request request;
    request.op = wire::Op::Status;
    for (int pid : PeerIds(dir)) {
        std::string path = SocketPath(dir, pid);
        std::vector<unsigned char> reply(wire::kStatusHeaderSize + size);
        bool withRecord = false;
        Outcome outcome = Exchange(path, owner, request, kPeerTimeout, reply.data(), wire::kStatusHeaderSize,
                                   [&](const unsigned char* header) {
                                       auto announced = wire::StatusRecordSize(header, size);
                                       withRecord = announced && *announced != 0;
                                       return announced;
                                   });
        if (outcome == Outcome::Stale) RemoveStale(path);
        if (outcome != Outcome::Answered || !withRecord || !sane(reply.data() + wire::kStatusHeaderSize)) continue;
        std::memcpy(out, reply.data() + wire::kStatusHeaderSize, size);
        return true;
    }
    return false;
}

}  // namespace

void AnswerStatusWith(const StatusRecord& record) { Channel::Instance()->AnswerStatusWith(record); }

bool StatusOfPeers(unsigned char* out, std::size_t size, bool (*sane)(const unsigned char* record)) {
    if (size == 0) return false;
    auto own = InstanceDirectory();
    if (own && StatusIn(*own, ::geteuid(), out, size, sane)) return true;
    // Then the service's monitors, where only their own user can have put a socket.
    auto service = ServiceInstanceDirectory();
    if (!service || (own && service->dir == *own)) return false;
    return StatusIn(service->dir, service->owner, out, size, sane);
}

namespace {
std::atomic<int> g_peerAskedForward{0};
}  // namespace

int PeerAskedForward() { return g_peerAskedForward.load(std::memory_order_relaxed); }

bool ForegroundInPeer(int pid, std::uint32_t value) {
    g_peerAskedForward.store(pid, std::memory_order_relaxed);
    auto dir = InstanceDirectory();
    if (!dir) return false;
    wire::Request request;
    request.op = wire::Op::Foreground;
    request.value = value;
    std::uint32_t result = 0;
    std::string path = SocketPath(*dir, pid);
    Outcome outcome = Ask(path, request, kForegroundTimeout, result);
    if (outcome == Outcome::Stale) RemoveStale(path);
    return outcome == Outcome::Answered && result != 0;
}

}  // namespace skv::shell
