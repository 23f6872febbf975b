/*
 * Reduces the stream of publications to changes of contact. NoteContact compares each relevant one
 * with the stored state, and only a change produces a log line and a new service status. Lines
 * that come before StartWasSaid are held back, then released by it. One mutex guards all the
 * state, and ServiceStatus takes it through CurrentContact, so it must not be called with the
 * mutex held.
 */
#include "metrics/contact.h"

#include <chrono>
#include <mutex>
#include <string>
#include <utility>

#include "core/log.h"
#include "core/settings.h"
#include "metrics/status_text.h"
#include "notify/notify.h"
#include "refclock/feed.h"

namespace skv::metrics {
namespace {

using Clock = std::chrono::steady_clock;

struct State {
    std::mutex mutex;
    bool created = false;  // the main window's own "No contact" has been published
    Contact contact = Contact::NotYet;
    // When `contact` last changed, on the steady clock, so setting the system time does not
    // distort the length of an outage.
    Clock::time_point since{};
    // Packets may be shown before the monitor says it started: their line waits for that one.
    bool startSaid = false;
    // Room for one line only: a further change before the start is said replaces it, so the latest
    // state is what gets told.
    std::string held;
    log::Priority heldPriority = log::Priority::Info;
};
State& TheState() {
    static State state;
    return state;
}

std::string Device() { return log::Shown(settings::PortDevice(1)); }

const char* Describe(Contact c) {
    switch (c) {
    case Contact::InContact: return "in contact";
    case Contact::Lost: return "no contact";
    default: return "waiting for the first packet";
    }
}

// `away` is used only when contact was lost before, so the meaningless span before the first
// change is never shown. Whole seconds, cut off: an outage of 42.7 s reads as 42.
std::pair<log::Priority, std::string> Line(Contact was, Contact now, Clock::duration away) {
    if (now == Contact::Lost) return {log::Priority::Warning, "skelvorin: no contact with the receiver on " + Device()};
    if (was == Contact::Lost)
        return {log::Priority::Notice,
                "skelvorin: contact with the receiver on " + Device() + " again, after " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(away).count()) + " s without"};
    return {log::Priority::Info, "skelvorin: in contact with the receiver on " + Device()};
}

}  // namespace

void NoteContact(UINT kind) {
    if (kind != RS_PRIMARY && kind != RS_NO_CONTACT) return;
    Contact was, now;
    Clock::duration away{};
    {
        State& s = TheState();
        std::lock_guard lock(s.mutex);
        // The window shows "No contact" when it is made: that is no news.
        if (kind == RS_NO_CONTACT && !s.created) {
            // The contact stays NotYet, so a first packet later reads as plain contact, not as
            // contact regained.
            s.created = true;
            return;
        }
        // A primary packet that comes first also counts as created; the next "No contact" is then
        // a real loss.
        s.created = true;
        was = s.contact;
        now = kind == RS_PRIMARY ? Contact::InContact : Contact::Lost;
        // Repeated packets and repeated silent reads end here, before `since` is touched, so it
        // keeps the start of the outage.
        if (now == was) return;
        const Clock::time_point at = Clock::now();
        away = at - s.since;
        s.contact = now;
        s.since = at;
        const auto [priority, line] = Line(was, now, away);
        if (!s.startSaid) {
            s.held = line;
            s.heldPriority = priority;
        } else {
            // Written under the mutex, so that lines appear in the order of the changes.
            log::Line(priority, line);
        }
    }
    // Outside the block above: ServiceStatus locks the same mutex, which is not recursive, and
    // would deadlock inside it.
    notify::Status(ServiceStatus());
}

void StartWasSaid() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.startSaid = true;
    if (!s.held.empty()) log::Line(s.heldPriority, s.held);
    s.held.clear();
}

Contact CurrentContact() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    return s.contact;
}

std::string ServiceStatus() {
    return "receiver on " + Device() + ": " + Describe(CurrentContact()) +
           "; time daemon feed: " + FeedText(refclock::CurrentFeedState());
}

// startSaid is left as it is, so lines after a reset are not held back again.
void ResetContact() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.created = false;
    s.contact = Contact::NotYet;
    s.since = {};
    s.held.clear();
}

}  // namespace skv::metrics
