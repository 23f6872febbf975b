#include "dialog_testing.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>

#include "dialog/dialog_manager.h"
#include "shell/instance_dir.h"
#include "shell/instance_wire.h"
#include "window/wm.h"

namespace skv::testing {
namespace {

// Each test process meets only the instances it starts itself (its children inherit the
// directory), never a running monitor or another test.
struct PrivateInstanceDirectory {
    std::string path;
    PrivateInstanceDirectory() {
        char name[] = "/tmp/skv-test-instances-XXXXXX";
        if (!::mkdtemp(name)) return;
        path = name;
        ::setenv("XDG_RUNTIME_DIR", name, 1);
    }
    ~PrivateInstanceDirectory() {
        if (path.empty()) return;
        std::string inner = path + "/skelvorin";
        if (DIR* d = ::opendir(inner.c_str())) {
            while (dirent* e = ::readdir(d))
                if (e->d_name[0] != '.') ::unlink((inner + "/" + e->d_name).c_str());
            ::closedir(d);
        }
        ::rmdir(inner.c_str());
        ::rmdir(path.c_str());
    }
    PrivateInstanceDirectory(const PrivateInstanceDirectory&) = delete;
    PrivateInstanceDirectory& operator=(const PrivateInstanceDirectory&) = delete;
};
PrivateInstanceDirectory g_instances;

}  // namespace

void UseModalMessageBoxes(bool modal) { dialog::SetModalMessageBoxes(modal); }

bool PressNavigationBarOk() { return wm::PressNavigationOk(); }

bool NavigationBarOkShown(HWND hwnd) {
    auto window = wm::Find(hwnd);
    if (!window) return false;
    std::lock_guard lock(wm::Lock());
    return window->navigationOk;
}

void TypeKey(WPARAM virtualKey) {
    wm::QueueKey(WM_KEYDOWN, virtualKey, 1);
    wm::QueueKey(WM_KEYUP, virtualKey, static_cast<LPARAM>(0xC0000001u));
}

std::string InstanceDirectoryPath() { return shell::InstanceDirectory().value_or(std::string()); }

std::string EncodeFindRequest(const std::u16string& className, const std::u16string& title) {
    shell::wire::Request request;
    request.className = className;
    request.title = title;
    unsigned char buffer[shell::wire::kMaxRequestSize];
    std::size_t size = shell::wire::Encode(request, buffer);
    return std::string(reinterpret_cast<const char*>(buffer), size);
}

std::string EncodeFindReply(std::uint32_t window) {
    unsigned char buffer[shell::wire::kReplySize];
    shell::wire::EncodeReply(window, buffer);
    return std::string(reinterpret_cast<const char*>(buffer), sizeof buffer);
}

}  // namespace skv::testing
