// Message queues: cross-thread sends, posted messages, retrieval in order of priority, and the
// one blocking wait of a thread (its eventfd, plus the UI thread's descriptors).
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/hooks.h"
#include "window/internal.h"

namespace skv::wm {
namespace {

constexpr int kMaxSources = kMaxWaitSources;

struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        if (!queue) return;
        std::lock_guard lock(Lock());
        queue->dead = true;
        // A sender still waiting on this thread would wait forever: it gets 0.
        for (SentMessage* m = queue->sentHead; m;) {
            SentMessage* next = m->next;
            m->result = 0;
            m->done = true;
            m->sender->wake.notify_all();
            m = next;
        }
        queue->sentHead = queue->sentTail = nullptr;
        // Nobody watches these descriptors any more; a later queue at the same address must
        // not take them for its own.
        Desktop& all = TheDesktop();
        if (all.ui == queue.get()) {
            all.ui = nullptr;
            all.waitSourceCount = 0;
        }
        if (queue->eventFd >= 0) close(queue->eventFd);
        queue->eventFd = -1;
    }
};
thread_local QueueHolder t_queue;

// Under Lock(): the queue's eventfd, made on its first wait. False when the system has none to
// give; the wait then falls back to the condition variable, which every wake also signals.
bool EnsureEventFdLocked(ThreadQueue& q) {
    if (q.eventFd >= 0) return true;
    if (hooks::ConsumeFailure(hooks::FailingCall::QueueEventFd)) return false;
    q.eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return q.eventFd >= 0;
}

void Append(ThreadQueue& q, SentMessage* m) {
    m->next = nullptr;
    if (q.sentTail)
        q.sentTail->next = m;
    else
        q.sentHead = m;
    q.sentTail = m;
}

// Serves the oldest send waiting for this thread; the lock is released around the procedure.
void ServeOne(std::unique_lock<DesktopLock>& lock, ThreadQueue& q) {
    SentMessage* m = q.sentHead;
    q.sentHead = m->next;
    if (!q.sentHead) q.sentTail = nullptr;
    m->next = nullptr;
    auto window = FindValue(m->hwnd);
    LRESULT result = 0;
    if (window && !window->destroyed) {
        lock.unlock();
        result = CallProc(window, m->message, m->wParam, m->lParam);
        lock.lock();
    }
    m->result = (window && !window->destroyed) ? result : 0;
    m->done = true;
    m->sender->wake.notify_all();
}

bool Matches(const MSG& m, HWND filter, UINT low, UINT high) {
    if (filter && HandleValue(m.hwnd) != (HandleValue(filter) & ~1u)) return false;
    if (low == 0 && high == 0) return true;
    return m.message >= low && m.message <= high;
}

bool TakePostedLocked(ThreadQueue& q, HWND filter, UINT low, UINT high, MSG& out) {
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it)
        if (Matches(*it, filter, low, high)) {
            out = *it;
            q.posted.erase(it);
            return true;
        }
    return false;
}

bool HasWorkLocked(const ThreadQueue& q) { return q.sentHead || !q.posted.empty() || q.quit || !q.input.empty(); }

// Blocks until something may have arrived. Called with the lock held; returns with it held.
void WaitLocked(std::unique_lock<DesktopLock>& lock, ThreadQueue& q) {
    // A poll on no descriptor could never be woken. Only a thread without wait sources gets
    // here without one: AddWaitSource refuses a thread that has none.
    if (!EnsureEventFdLocked(q)) {
        q.wake.wait(lock);
        return;
    }
    std::array<pollfd, kMaxSources + 1> fds{};
    std::array<WaitSource, kMaxSources> sources{};
    int n = 0;
    fds[n++] = pollfd{q.eventFd, POLLIN, 0};
    Desktop& all = TheDesktop();
    int sourceCount = 0;
    if (all.ui == &q) {
        for (int i = 0; i < all.waitSourceCount; ++i) {
            sources[sourceCount++] = all.waitSources[i];
            fds[n++] = pollfd{all.waitSources[i].fd, POLLIN, 0};
        }
    }
    q.polling = true;
    lock.unlock();
    int ready = poll(fds.data(), static_cast<nfds_t>(n), -1);
    if (ready > 0 && (fds[0].revents & POLLIN)) {
        std::uint64_t count = 0;
        ssize_t got = read(q.eventFd, &count, sizeof count);
        (void)got;
    }
    if (ready > 0)
        for (int i = 0; i < sourceCount; ++i) {
            if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
            bool keep = (fds[i + 1].revents & POLLNVAL) ? false : sources[i].onReadable(sources[i].context);
            if (!keep) {
                std::lock_guard relock(Lock());
                for (int k = 0; k < all.waitSourceCount; ++k)
                    if (all.waitSources[k].fd == sources[i].fd) {
                        all.waitSources[k] = all.waitSources[all.waitSourceCount - 1];
                        --all.waitSourceCount;
                        break;
                    }
            }
        }
    lock.lock();
    q.polling = false;
}

enum class Got { Message, Quit, Stopped };

// The heart of GetMessageW and of the modal loops: the next message in order of priority.
Got Next(MSG& out, HWND filter, UINT low, UINT high, const std::function<bool()>* stop, bool wait = true) {
    const auto& self = CurrentQueue();
    ThreadQueue& q = *self;
    std::unique_lock lock(Lock());
    for (;;) {
        if (q.sentHead) {
            ServeOne(lock, q);
            if (stop && *stop) {
                lock.unlock();
                bool done = (*stop)();
                lock.lock();
                if (done) return Got::Stopped;
            }
            continue;
        }
        if (TakePostedLocked(q, filter, low, high, out)) return out.message == WM_QUIT ? Got::Quit : Got::Message;
        if (q.quit) {
            q.quit = false;
            out = MSG{nullptr, WM_QUIT, q.quitCode, 0, 0, {0, 0}};
            return Got::Quit;
        }
        void (*action)() = nullptr;
        if (NextInputLocked(q, out, action)) return Got::Message;
        if (action) {
            lock.unlock();
            action();
            lock.lock();
            continue;
        }
        if (NextPaintLocked(q, filter, out)) return Got::Message;
        lock.unlock();
        IdlePaint(self);
        lock.lock();
        if (HasWorkLocked(q)) continue;
        if (NextPaintLocked(q, filter, out)) return Got::Message;
        if (!wait) return Got::Stopped;
        WaitLocked(lock, q);
        // Another thread may have ended the loop (a window it watches destroyed there) and only
        // woken this one.
        if (stop && *stop) {
            lock.unlock();
            bool done = (*stop)();
            lock.lock();
            if (done) return Got::Stopped;
        }
    }
}

}  // namespace

const std::shared_ptr<ThreadQueue>& CurrentQueue() {
    if (!t_queue.queue) {
        t_queue.queue = std::make_shared<ThreadQueue>();
        t_queue.queue->thread = std::this_thread::get_id();
    }
    return t_queue.queue;
}

bool OnCurrentThread(const Window& window) { return window.queue == CurrentQueue(); }

void WakeLocked(ThreadQueue& queue) {
    queue.wake.notify_all();
    if (queue.polling && queue.eventFd >= 0) {
        std::uint64_t one = 1;
        ssize_t put = write(queue.eventFd, &one, sizeof one);
        (void)put;
    }
}

void CancelSendsLocked(const Window& window) {
    // Sends wait in the queue of the window's thread; only that queue can hold them.
    const std::uint32_t hwnd = window.handle;
    ThreadQueue& q = *window.queue;
    SentMessage* kept = nullptr;
    SentMessage* keptTail = nullptr;
    for (SentMessage* m = q.sentHead; m;) {
        SentMessage* next = m->next;
        if (m->hwnd == hwnd) {
            m->result = 0;
            m->done = true;
            m->sender->wake.notify_all();
        } else {
            m->next = nullptr;
            if (keptTail)
                keptTail->next = m;
            else
                kept = m;
            keptTail = m;
        }
        m = next;
    }
    q.sentHead = kept;
    q.sentTail = keptTail;
}

LRESULT CallProc(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam) {
    SKV_ASSERT_LOCK_FREE();  // a window procedure may call anything, this lock included
    WNDPROC proc = window->proc;
    HWND hwnd = HandleOf(window->handle);
    return proc ? proc(hwnd, message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
}

bool RunModalLoop(const std::function<bool()>& finished, const std::function<bool(MSG&)>& preview) {
    MSG msg{};
    while (!finished()) {
        Got got = Next(msg, nullptr, 0, 0, &finished);
        if (got == Got::Stopped) break;
        if (got == Got::Quit) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        if (preview && preview(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}

int DispatchPending() {
    MSG msg{};
    int count = 0;
    for (;;) {
        Got got = Next(msg, nullptr, 0, 0, nullptr, false);
        if (got == Got::Stopped) return count;
        if (got == Got::Quit) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return count;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        ++count;
    }
}

bool AddWaitSource(int fd, bool (*onReadable)(void*), void* context) {
    const auto& self = CurrentQueue();
    std::lock_guard lock(Lock());
    Desktop& all = TheDesktop();
    if (all.waitSourceCount >= kMaxSources || fd < 0 || !onReadable || !EnsureEventFdLocked(*self)) return false;
    all.waitSources[all.waitSourceCount++] = WaitSource{fd, onReadable, context};
    all.ui = self.get();
    WakeLocked(*self);
    return true;
}

bool IsUiThreadLocked(const ThreadQueue& queue) { return TheDesktop().ui == &queue; }

}  // namespace skv::wm

using namespace skv::wm;

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto window = Find(hwnd);
    if (!window) {
        SetLastError(kErrorInvalidWindowHandle);
        return 0;
    }
    const auto& self = CurrentQueue();
    if (window->queue == self) return CallProc(window, message, wParam, lParam);

    SentMessage m;
    m.hwnd = window->handle;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.sender = self.get();
    std::unique_lock lock(Lock());
    ThreadQueue& target = *window->queue;
    if (window->destroying || window->destroyed || target.dead) return 0;
    Append(target, &m);
    WakeLocked(target);
    while (!m.done) {
        // Sends to this thread's own windows go on being served while it waits.
        if (self->sentHead) {
            ServeOne(lock, *self);
            continue;
        }
        self->wake.wait(lock);
    }
    return m.result;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> target;
    std::shared_ptr<Window> window;
    if (hwnd) {
        window = Find(hwnd);
        if (!window) {
            SetLastError(kErrorInvalidWindowHandle);
            return FALSE;
        }
        target = window->queue;
    } else {
        target = CurrentQueue();
    }
    std::lock_guard lock(Lock());
    if (target->dead || (window && window->destroyed)) return FALSE;
    target->posted.push_back(MSG{window ? HandleOf(window->handle) : nullptr, message, wParam, lParam, 0, {0, 0}});
    WakeLocked(*target);
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    const auto& self = CurrentQueue();
    std::lock_guard lock(Lock());
    self->quit = true;
    self->quitCode = static_cast<WPARAM>(static_cast<INT_PTR>(exitCode));
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    return Next(*msg, hwnd, filterMin, filterMax, nullptr) == Got::Message ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
    // The display delivers WM_CHAR itself, right after the key that makes it.
    return msg && msg->message == WM_KEYDOWN ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg || !msg->hwnd) return 0;
    auto window = Find(msg->hwnd);
    if (!window) return 0;
    return CallProc(window, msg->message, msg->wParam, msg->lParam);
}
