// Debian's chromium, headless, driven through its DevTools protocol on a pair of pipes (no port
// is opened): pages of a given size, scripts evaluated in them, their network's events and
// pictures. It resolves no name but loopback's, so nothing leaves the machine. Plain C++ with
// no project header, for the tests and for scripts/page-cpu's measuring tool.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness/json_value.h"

extern char** environ;

namespace devtools {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kChromium = "/usr/bin/chromium";

inline std::string ToBase64(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned v = 0;
        for (std::size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[v >> (18 - 6 * k) & 63] : '=';
    }
    return out;
}

// An answer made by the test instead of a server; status 0: the connection refused.
struct Reply {
    int status = 200;
    std::string type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

class Browser {
public:
    // `profile` is a fresh directory of the caller's; the browser's log goes to profile/log.
    explicit Browser(const std::string& profile, const std::vector<std::string>& more = {}) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        std::vector<std::string> argv = {kChromium,
                                          "--headless",
                                          "--disable-gpu",
                                          "--disable-quic",
                                          "--no-first-run",
                                          "--no-default-browser-check",
                                          "--disable-background-networking",
                                          "--disable-component-update",
                                          "--disable-sync",
                                          "--disable-extensions",
                                          "--user-data-dir=" + profile + "/browser",
                                          // No name but loopback's resolves: nothing leaves the machine.
                                          "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
                                          "--hide-scrollbars",
                                          "--remote-debugging-pipe"};
        if (geteuid() == 0) argv.push_back("--no-sandbox");
        argv.insert(argv.end(), more.begin(), more.end());
        argv.push_back("about:blank");
        const std::string log = profile + "/log";
        // Made before the fork: the child of a threaded test allocates nothing.
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // Out of the way of 3 and 4 first, then onto them.
            const int reads = fcntl(in[0], F_DUPFD, 10), writes = fcntl(out[1], F_DUPFD, 10);
            if (reads < 0 || writes < 0 || dup2(reads, 3) < 0 || dup2(writes, 4) < 0) _exit(126);
            const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int null = open("/dev/null", O_RDONLY);
            if (logFd >= 0) dup2(logFd, 1), dup2(logFd, 2);
            if (null >= 0) dup2(null, 0);
            execve(kChromium, args.data(), environ);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        if (pid_ < 0) return;
        log_ = log;
        ok_ = !Call("Browser.getVersion").IsNull();
    }
    ~Browser() {
        if (pid_ > 0) {
            if (ok_) Send("Browser.close", "{}", "");
            const auto deadline = Clock::now() + 5s;
            int status = 0;
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (Clock::now() > deadline) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(20ms);
            }
        }
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
    }
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    bool ok() const { return ok_; }
    pid_t pid() const { return pid_; }
    std::string Log() const {
        std::string text;
        const int fd = open(log_.c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[4096];
        for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        if (fd >= 0) close(fd);
        return text;
    }

    // One command and its result; null when it failed (`error` says why) or no answer came.
    json::Value Call(const std::string& method, const std::string& params = "{}", const std::string& session = "",
                     std::chrono::milliseconds patience = 60s) {
        const int id = Send(method, params, session);
        const auto deadline = Clock::now() + patience;
        error.clear();
        while (id > 0) {
            for (auto it = replies_.begin(); it != replies_.end(); ++it)
                if (static_cast<int>((*it)["id"].Number()) == id) {
                    json::Value reply = std::move(*it);
                    replies_.erase(it);
                    if (reply.Has("error")) {
                        error = method + ": " + reply["error"]["message"].String();
                        return {};
                    }
                    return reply["result"];
                }
            if (Clock::now() > deadline || !Read(deadline)) break;
        }
        if (error.empty()) error = method + ": no answer";
        return {};
    }

    // Reads whatever the browser says for a while (events pile up meanwhile).
    void Pump(std::chrono::milliseconds time) {
        const auto deadline = Clock::now() + time;
        while (Clock::now() < deadline && Read(deadline)) {
        }
    }

    // The events of one method seen so far (of one page's session, when named), in order;
    // `Forget` drops them all.
    std::vector<json::Value> Events(const std::string& method, const std::string& session = "") const {
        std::vector<json::Value> out;
        for (const json::Value& e : events_)
            if (e["method"].String() == method && (session.empty() || e["sessionId"].String() == session))
                out.push_back(e["params"]);
        return out;
    }
    void Forget() { events_.clear(); }

    std::string error;

    // Answers the requests of pages that intercept theirs (Page::Intercept): given the URL, a
    // reply, or nothing to let the request through to the network.
    std::function<std::optional<Reply>(const std::string& url)> answer;

private:
    // A request a page paused: answered here, without waiting for the browser's word on it.
    void Answer(const json::Value& message) {
        const json::Value& params = message["params"];
        const std::string id = "{\"requestId\":" + json::Quote(params["requestId"].String());
        const std::string session = message["sessionId"].String();
        const std::optional<Reply> reply = answer ? answer(params["request"]["url"].String()) : std::nullopt;
        if (!reply) {
            unanswered_.insert(Send("Fetch.continueRequest", id + "}", session));
            return;
        }
        if (reply->status == 0) {
            unanswered_.insert(Send("Fetch.failRequest", id + ",\"errorReason\":\"ConnectionRefused\"}", session));
            return;
        }
        std::string headers = "[";
        auto header = [&](const std::string& name, const std::string& value) {
            if (headers.size() > 1) headers += ',';
            headers += "{\"name\":" + json::Quote(name) + ",\"value\":" + json::Quote(value) + "}";
        };
        if (!reply->type.empty()) header("Content-Type", reply->type);
        header("Content-Length", std::to_string(reply->body.size()));
        for (const auto& [name, value] : reply->headers) header(name, value);
        headers += "]";
        unanswered_.insert(Send("Fetch.fulfillRequest", id + ",\"responseCode\":" + std::to_string(reply->status) +
                                                            ",\"responseHeaders\":" + headers +
                                                            ",\"body\":" + json::Quote(ToBase64(reply->body)) + "}",
                                session));
    }

    int Send(const std::string& method, const std::string& params, const std::string& session) {
        if (to_ < 0) return 0;
        const int id = ++lastId_;
        std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":" + json::Quote(method) + ",\"params\":" + params;
        if (!session.empty()) message += ",\"sessionId\":" + json::Quote(session);
        message += "}";
        message.push_back('\0');
        for (std::size_t at = 0; at < message.size();) {
            const ssize_t n = write(to_, message.data() + at, message.size() - at);
            if (n <= 0 && errno != EINTR) return 0;
            if (n > 0) at += static_cast<std::size_t>(n);
        }
        return id;
    }
    // Until one more message has come or the deadline; false when the browser is gone or time is up.
    bool Read(Clock::time_point deadline) {
        for (;;) {
            const std::size_t end = pending_.find('\0');
            if (end != std::string::npos) {
                json::Value message = json::Value::Parse(std::string_view(pending_).substr(0, end));
                pending_.erase(0, end + 1);
                if (message.Has("id")) {
                    if (unanswered_.erase(static_cast<int>(message["id"].Number())) == 0) replies_.push_back(std::move(message));
                } else if (message["method"].String() == "Fetch.requestPaused") {
                    Answer(message);
                } else {
                    events_.push_back(std::move(message));
                }
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || from_ < 0) return false;
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[65536];
            const ssize_t n = read(from_, buffer, sizeof buffer);
            if (n == 0) return false;
            if (n > 0) pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    bool ok_ = false;
    int lastId_ = 0;
    std::string log_, pending_;
    std::deque<json::Value> replies_, events_;
    std::set<int> unanswered_;  // commands whose replies nobody waits for
};

// A tab of its own, `width` x `height` CSS pixels, attached for commands.
class Page {
public:
    Page(Browser& browser, int width, int height, bool mobile = false) : browser_(browser) {
        targetId_ = browser.Call("Target.createTarget", "{\"url\":\"about:blank\"}")["targetId"].String();
        session_ = browser.Call("Target.attachToTarget", "{\"targetId\":" + json::Quote(targetId_) + ",\"flatten\":true}")
                       ["sessionId"]
                           .String();
        ok_ = !session_.empty() && !Call("Runtime.enable").IsNull() && !Call("Page.enable").IsNull() &&
              !Call("Emulation.setDeviceMetricsOverride",
                    "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
                        ",\"deviceScaleFactor\":1,\"mobile\":" + (mobile ? "true" : "false") + "}")
                   .IsNull();
    }

    bool ok() const { return ok_; }
    const std::string& session() const { return session_; }
    std::vector<json::Value> Events(const std::string& method) const { return browser_.Events(method, session_); }

    json::Value Call(const std::string& method, const std::string& params = "{}") {
        return browser_.Call(method, params, session_);
    }
    bool Navigate(const std::string& url) { return !Call("Page.navigate", "{\"url\":" + json::Quote(url) + "}").IsNull(); }
    // Every request of this page goes to the browser's `answer` from here on.
    bool Intercept() { return !Call("Fetch.enable", "{\"patterns\":[{\"urlPattern\":\"*\"}]}").IsNull(); }
    // The page behind another tab, and in front again.
    bool Hide() {
        cover_ = browser_.Call("Target.createTarget", "{\"url\":\"about:blank\"}")["targetId"].String();
        return !cover_.empty();
    }
    bool Show() {
        if (cover_.empty()) return false;
        browser_.Call("Target.closeTarget", "{\"targetId\":" + json::Quote(cover_) + "}");
        cover_.clear();
        return !browser_.Call("Target.activateTarget", "{\"targetId\":" + json::Quote(targetId_) + "}").IsNull();
    }

    // The value of a script (a promise is waited for); null when it threw (`error` says what).
    json::Value Evaluate(const std::string& expression) {
        const json::Value r = Call("Runtime.evaluate", "{\"expression\":" + json::Quote(expression) +
                                                           ",\"returnByValue\":true,\"awaitPromise\":true}");
        error = browser_.error;
        if (r.Has("exceptionDetails")) {
            error = r["exceptionDetails"]["exception"]["description"].String();
            if (error.empty()) error = r["exceptionDetails"]["text"].String();
            return {};
        }
        return r["result"]["value"];
    }
    // Until `expression` is true, looked at every 100 ms; false when it is not within `patience`.
    bool WaitFor(const std::string& expression, std::chrono::milliseconds patience) {
        const auto deadline = Clock::now() + patience;
        do {
            if (Evaluate(expression).Bool()) return true;
            browser_.Pump(100ms);
        } while (Clock::now() < deadline);
        return false;
    }

    // Scripts' errors the page did not catch, as their texts.
    std::vector<std::string> Exceptions() const {
        std::vector<std::string> out;
        for (const json::Value& e : browser_.Events("Runtime.exceptionThrown", session_))
            out.push_back(e["exceptionDetails"]["exception"]["description"].String() + e["exceptionDetails"]["text"].String());
        return out;
    }

    std::string error;

private:
    Browser& browser_;
    std::string targetId_, session_, cover_;
    bool ok_ = false;
};

}  // namespace devtools
