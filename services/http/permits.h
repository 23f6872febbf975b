// The answers that are large or costly to make (a long stretch of the history, its deviations,
// the whole screen's picture) are made a few at a time however many connections ask: each holds
// one of a few permits while it is made and, with its body, until the body has been sent. The
// others wait a while for one and are then told to come back, so that no number of clients can
// make the monitor's memory grow past a fixed amount.
#pragma once

#include <chrono>
#include <cstddef>

namespace skv::metrics {

inline constexpr std::ptrdiff_t kCostlyAtOnce = 4;
// How long a request waits for a permit: longer than a month's deviations take, and no longer
// than a client should hang without an answer.
inline constexpr std::chrono::milliseconds kPermitPatience{2000};
// What a 503 for want of a permit tells the client to wait before asking again.
inline constexpr int kRetryAfterSeconds = 1;

// One permit, or none; given back when it goes, and the heap trimmed then (malloc_trim), so
// that what a costly answer freed in the middle of the heap goes back too.
class Permit {
public:
    Permit() = default;
    // Waits at most `patience` for one; none when it runs out.
    static Permit Take(std::chrono::milliseconds patience = kPermitPatience);
    Permit(Permit&& other) noexcept : held_(other.held_) { other.held_ = false; }
    Permit& operator=(Permit&& other) noexcept;
    ~Permit();
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;

    explicit operator bool() const { return held_; }

private:
    void Release();
    bool held_ = false;
};

}  // namespace skv::metrics
