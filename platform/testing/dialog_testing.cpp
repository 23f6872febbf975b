#include "dialog_testing.h"

#include <dirent.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialog/dialog_manager.h"
#include "instance/instance_dir.h"
#include "instance/instance_wire.h"
#include "window/wm.h"

namespace skv::testing {
namespace {

constexpr char kPrefix[] = "skv-test-instances-";

int RemoveEntry(const char* path, const struct stat*, int, FTW*) {
    ::remove(path);
    return 0;
}

void RemoveInstanceDirectory(const std::string& path) {
    ::nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Directories of test processes that ended without cleaning up (killed, or ended with _exit as
// programs do): their names carry the process id.
void SweepLeftovers() {
    DIR* d = ::opendir("/tmp");
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        if (std::strncmp(e->d_name, kPrefix, sizeof kPrefix - 1) != 0) continue;
        long pid = std::strtol(e->d_name + sizeof kPrefix - 1, nullptr, 10);
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::string path = std::string("/tmp/") + e->d_name;
        struct stat st{};
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
            RemoveInstanceDirectory(path);
    }
    ::closedir(d);
}

// Each test process meets only the instances it starts itself (its children inherit the
// directory), never a running monitor or another test. Its scratch files (GoogleTest's TempDir)
// live there too, so that runs of other users or checkouts never meet them.
struct PrivateInstanceDirectory {
    std::string path;
    pid_t creator = ::getpid();
    PrivateInstanceDirectory() {
        SweepLeftovers();
        std::string name = std::string("/tmp/") + kPrefix + std::to_string(creator) + "-XXXXXX";
        if (!::mkdtemp(name.data())) return;
        path = name;
        ::setenv("XDG_RUNTIME_DIR", name.c_str(), 1);
        std::string scratch = name + "/scratch";
        if (::mkdir(scratch.c_str(), 0700) == 0) ::setenv("TEST_TMPDIR", scratch.c_str(), 1);
    }
    ~PrivateInstanceDirectory() {
        // A forked child that exits normally must not take its parent's directory away.
        if (!path.empty() && ::getpid() == creator) RemoveInstanceDirectory(path);
    }
    PrivateInstanceDirectory(const PrivateInstanceDirectory&) = delete;
    PrivateInstanceDirectory& operator=(const PrivateInstanceDirectory&) = delete;
};
PrivateInstanceDirectory g_instances;

}  // namespace

void RemovePrivateInstanceDirectory() {
    if (!g_instances.path.empty() && ::getpid() == g_instances.creator) RemoveInstanceDirectory(g_instances.path);
    g_instances.path.clear();
}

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

std::string SecureDirectoryUnder(const std::string& base, const std::string& leaf) {
    return shell::SecureDirectoryUnder(base, leaf).value_or(std::string());
}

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
