/*
 * Loads accelerator tables from a module's resources and turns key messages into WM_COMMAND.
 * LoadAcceleratorsW parses a resource once, puts the entries in a process-wide handle table and
 * caches the handle in the module. TranslateAcceleratorW then looks up the table by that handle
 * for each key message and sends the command of the first entry that matches. If the command
 * destroys the window, the key is noted as the cause of the program's ending.
 */
#include <cstdio>
#include <vector>

#include "core/ending.h"
#include "core/handles.h"
#include "resources/byte_reader.h"
#include "resources/module.h"
#include "resources/readers.h"

namespace skv::resources {
namespace {

// The bit in an entry's flags that marks the last one; it is stripped before the entry is stored.
constexpr WORD kLastEntry = 0x80;

struct AcceleratorTable {
    std::vector<ACCEL> entries;
};

using AcceleratorTables = HandleTable<AcceleratorTable, HandleKind::Accelerators>;

AcceleratorTables& Tables() {
    static AcceleratorTables tables;
    return tables;
}

// GetKeyState sets the top bit of its result while the key is down, which makes the value
// negative.
bool Down(int key) { return GetKeyState(key) < 0; }

// The key as the user names it, such as "Ctrl+Q".
void NoteEndingKey(const ACCEL& a) {
    // Not zero-terminated: `n` holds the length. The longest name, three modifiers and a
    // four-digit hex code, takes 21 characters.
    char name[32];
    int n = 0;
    auto put = [&](const char* text) {
        for (; *text && n < static_cast<int>(sizeof name) - 1; ++text) name[n++] = *text;
    };
    if (a.fVirt & FCONTROL) put("Ctrl+");
    if (a.fVirt & FALT) put("Alt+");
    if (a.fVirt & FSHIFT) put("Shift+");
    char key[8] = {};
    // Digits and capital letters stand for themselves; any other key is given by its code, so F4
    // reads 0x73.
    if ((a.key >= 'A' && a.key <= 'Z') || (a.key >= '0' && a.key <= '9'))
        key[0] = static_cast<char>(a.key);
    else
        std::snprintf(key, sizeof key, "0x%02X", a.key & 0xFFFF);
    put(key);
    ending::NoteCause(std::string_view(name, static_cast<std::size_t>(n)));
}

}  // namespace

// Each entry takes four words, eight bytes. Flags of 0x89 store 0x09, a virtual key with Control,
// and end the table. Data that runs out before a marked entry gives false, with the entries read
// so far left in `out`.
bool ReadAcceleratorTable(const ResEntry& e, std::vector<ACCEL>& out) {
    ByteReader r(e.data, e.size);
    for (;;) {
        WORD flags = 0, key = 0, command = 0, padding = 0;
        if (!r.Read(flags) || !r.Read(key) || !r.Read(command) || !r.Read(padding)) return false;
        out.push_back(ACCEL{static_cast<BYTE>(flags & ~kLastEntry), key, command});
        if (flags & kLastEntry) return true;
    }
}

}  // namespace skv::resources

using namespace skv;
using namespace skv::resources;

HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name) {
    auto module = ModuleOf(instance);
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    long e = FindEntry(*module, name, RT_ACCELERATOR);
    if (e < 0) {
        SetLastError(ERROR_RESOURCE_NOT_FOUND);
        return nullptr;
    }
    // Held from the lookup to the emplace, so two threads loading the same resource get one table
    // and one handle.
    std::lock_guard lock(module->cacheMutex);
    const auto index = static_cast<std::size_t>(e);
    if (auto it = module->accelerators.find(index); it != module->accelerators.end())
        return HandleFromValue<HACCEL>(it->second);
    auto table = std::make_shared<AcceleratorTable>();
    // A failed parse is not cached; the next load reads the resource again.
    if (!ReadAcceleratorTable(module->entries[index], table->entries)) {
        SetLastError(ERROR_RESOURCE_NOT_FOUND);
        return nullptr;
    }
    std::uint32_t value = Tables().Add(std::move(table));
    if (value == 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    module->accelerators.emplace(index, value);
    return HandleFromValue<HACCEL>(value);
}

// Runs for every message the loop takes, so it only reads: no allocation, no copy.
int TranslateAcceleratorW(HWND hwnd, HACCEL table, LPMSG msg) {
    if (msg == nullptr || hwnd == nullptr || table == nullptr) return 0;
    const bool keyDown = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
    const bool character = msg->message == WM_CHAR;
    if (!keyDown && !character) return 0;
    auto accelerators = Tables().Get(HandleValue(table));
    if (!accelerators || !IsWindow(hwnd)) return 0;

    const bool alt = Down(VK_MENU);
    const bool control = Down(VK_CONTROL);
    const bool shift = Down(VK_SHIFT);
    for (const ACCEL& a : accelerators->entries) {
        bool match = false;
        // Modifiers must agree both ways: an entry for Ctrl+Q does not fire while Shift is also
        // down.
        if (a.fVirt & FVIRTKEY) {
            match = keyDown && a.key == msg->wParam && ((a.fVirt & FCONTROL) != 0) == control &&
                    ((a.fVirt & FSHIFT) != 0) == shift && ((a.fVirt & FALT) != 0) == alt;
        } else {
            // The character already carries Shift and Control; only Alt is asked for apart.
            match = character && a.key == msg->wParam && ((a.fVirt & FALT) != 0) == alt;
        }
        if (match) {
            // The 1 in the high word marks the command as coming from an accelerator. SendMessageW
            // returns only once the command has been handled, so the window may be gone by the
            // next line.
            SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
            // The command closed the window it was meant for: this key ends the program.
            if (!IsWindow(hwnd)) NoteEndingKey(a);
            // Tells the message loop that the key is used up and must not be dispatched as well.
            return 1;
        }
    }
    return 0;
}
