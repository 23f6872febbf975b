/*
 * Keeps the latest cause for the program's end in one fixed buffer under a mutex, so that any
 * thread can note it and the last line can read a copy.
 */
#include "core/ending.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace skv::ending {
namespace {

struct Noted {
    std::mutex mutex;
    char text[64] = {};
};
Noted& TheNoted() {
    static Noted noted;
    return noted;
}

}  // namespace

void NoteCause(std::string_view cause) {
    Noted& n = TheNoted();
    std::lock_guard lock(n.mutex);
    // Keeps at most 63 bytes, leaving room for the terminator. An empty cause clears the text, and
    // Cause falls back to its default.
    std::size_t size = std::min(cause.size(), sizeof n.text - 1);
    std::memcpy(n.text, cause.data(), size);
    n.text[size] = 0;
}

std::string Cause() {
    Noted& n = TheNoted();
    std::lock_guard lock(n.mutex);
    return n.text[0] ? std::string(n.text) : std::string("the main window was closed");
}

}  // namespace skv::ending
