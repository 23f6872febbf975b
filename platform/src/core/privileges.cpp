/*
 * Decides which privileges the process may run with. FilePrivilegeRefusal looks at how the program
 * was started and words the refusal, while NeededFor maps the settings to two capabilities and
 * DropUnneeded removes the others from the calling thread.
 */
#include "core/privileges.h"

#include <sys/auxv.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace skv::privileges {

std::optional<std::string> FilePrivilegeRefusal() {
    // AT_SECURE is the sole test; the checks after it only gather causes for the message.
    if (::getauxval(AT_SECURE) == 0) return std::nullopt;
    std::string causes;
    auto add = [&](const std::string& cause) { causes += (causes.empty() ? "" : ", ") + cause; };
    if (::getuid() != ::geteuid()) add("set-user-ID");
    if (::getgid() != ::getegid()) add("set-group-ID");
    if (cap_t file = ::cap_get_file("/proc/self/exe")) {
        if (char* text = ::cap_to_text(file, nullptr)) {
            add(std::string("the file capability ") + (text[0] == '=' ? text + 1 : text));
            ::cap_free(text);
        }
        ::cap_free(file);
    }
    // The kernel can set the flag for reasons not looked at above, and the message should still
    // name a cause.
    if (causes.empty()) add("privileges the kernel gave it at start");
    return "skelvorin: refusing to run with privileges from its program file (" + causes +
           "): its settings come from the caller's environment, so it cannot be trusted with them; "
           "remove them (setcap -r, chmod u-s,g-s) and run it as the service, which grants what it needs";
}

// The two needs exclude each other: a feed on unit 0 or higher gives {false, true}, the host's
// clock without a feed gives {true, false}, and a virtual clock without a feed gives neither.
Needed NeededFor(const settings::Settings& s) {
    const bool feed = s.refclockUnit >= 0;
    return Needed{!s.virtualClock && !feed && !s.refclockMalformed, feed};
}

bool DropUnneeded(const settings::Settings& s, std::string* why) {
    const Needed needed = NeededFor(s);
    cap_value_t drop[2];
    int count = 0;
    if (!needed.sysTime) drop[count++] = CAP_SYS_TIME;
    if (!needed.ipcOwner) drop[count++] = CAP_IPC_OWNER;
    if (count == 0) return true;
    for (int i = 0; i < count; ++i) {
        // Ambient first: a capability cannot stay ambient once it leaves the permitted set, and
        // lowering one that is not there is no error.
        if (CAP_AMBIENT_SUPPORTED() && ::cap_set_ambient(drop[i], CAP_CLEAR) != 0 && errno != EINVAL) {
            *why = std::string("ambient: ") + std::strerror(errno);
            return false;
        }
    }
    cap_t caps = ::cap_get_proc();
    if (!caps) {
        *why = std::strerror(errno);
        return false;
    }
    // The flag calls edit only the copy in caps; cap_set_proc then applies the three sets
    // together, and is not reached if an edit failed.
    bool ok = ::cap_set_flag(caps, CAP_EFFECTIVE, count, drop, CAP_CLEAR) == 0 &&
              ::cap_set_flag(caps, CAP_PERMITTED, count, drop, CAP_CLEAR) == 0 &&
              ::cap_set_flag(caps, CAP_INHERITABLE, count, drop, CAP_CLEAR) == 0 && ::cap_set_proc(caps) == 0;
    // Read errno before cap_free, which might change it.
    if (!ok) *why = std::strerror(errno);
    ::cap_free(caps);
    return ok;
}

}  // namespace skv::privileges
