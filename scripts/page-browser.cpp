// What an open web page costs its browser: opens URL in Debian's chromium, headless, waits until
// the page has drawn its charts and then SETTLE seconds more, prints "measuring", and over the
// next SECONDS counts the bytes on the wire (each request's line and headers as sent, each
// answer's headers and body as received, from the browser's own network events) and the CPU
// time of all of the browser's processes (the scheduler's count, /proc/PID/schedstat). Prints
// both per second, and the bytes per path.
//
//   page-browser URL SECONDS [SETTLE]
//
// The browser resolves no name but loopback's, so nothing leaves the machine.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "harness/devtools.h"

namespace {

// The browser and every process under it.
std::set<pid_t> Family(pid_t root) {
    std::map<pid_t, pid_t> parents;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* e = readdir(proc)) {
            const pid_t pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
            std::string line;
            std::getline(stat, line);
            const std::size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            int parent = 0;
            if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2) parents[pid] = parent;
        }
        closedir(proc);
    }
    std::set<pid_t> family = {root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents)
            if (family.count(parent) && family.insert(pid).second) grew = true;
    }
    return family;
}

// Nanoseconds on a CPU of every thread of these processes so far.
double CpuNanoseconds(const std::set<pid_t>& family) {
    double total = 0;
    for (pid_t pid : family) {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR* dir = opendir(tasks.c_str());
        if (!dir) continue;
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
            double ns = 0;
            if (in >> ns) total += ns;
        }
        closedir(dir);
    }
    return total;
}

std::string PathOf(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return path == std::string::npos ? "/" : url.substr(path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s URL SECONDS [SETTLE]\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const int seconds = std::atoi(argv[2]);
    const int settle = argc > 3 ? std::atoi(argv[3]) : 15;
    char dir[] = "/tmp/skv-page-browser-XXXXXX";
    if (!mkdtemp(dir)) return 2;
    int status = 0;
    {
        devtools::Browser browser(dir);
        devtools::Page page(browser, 1280, 1000);
        if (!browser.ok() || !page.ok() || page.Call("Network.enable").IsNull() || !page.Navigate(url)) {
            std::fprintf(stderr, "page-browser: %s\n%s", browser.error.c_str(), browser.Log().c_str());
            status = 1;
        } else if (!page.WaitFor("document.documentElement.dataset.charts === '4' || document.documentElement.dataset.charts === 'none'",
                                 std::chrono::seconds(300))) {
            std::fprintf(stderr, "page-browser: the page drew no charts\n");
            status = 1;
        } else {
            browser.Pump(std::chrono::seconds(settle));
            browser.Forget();
            const std::set<pid_t> family = Family(browser.pid());
            std::printf("measuring\n");
            std::fflush(stdout);
            const double before = CpuNanoseconds(family);
            browser.Pump(std::chrono::seconds(seconds));
            const double cpu = CpuNanoseconds(family) - before;

            std::map<std::string, std::string> paths;  // request -> path
            std::map<std::string, double> sent, received;
            for (const json::Value& e : page.Events("Network.requestWillBeSent"))
                paths[e["requestId"].String()] = PathOf(e["request"]["url"].String());
            for (const json::Value& e : page.Events("Network.requestWillBeSentExtraInfo")) {
                const std::string& id = e["requestId"].String();
                // The request line, then each header, then the blank line.
                double bytes = 4 + static_cast<double>(paths[id].size()) + 11 + 2;
                for (const auto& [name, value] : e["headers"].Members()) bytes += static_cast<double>(name.size() + 2 + value.String().size() + 2);
                sent[paths[id]] += bytes;
            }
            for (const json::Value& e : page.Events("Network.loadingFinished"))
                received[paths[e["requestId"].String()]] += e["encodedDataLength"].Number();
            double up = 0, down = 0;
            std::map<std::string, double> byRoute;
            for (const auto& [path, bytes] : sent) up += bytes, byRoute[path.substr(0, path.find('?'))] += bytes;
            for (const auto& [path, bytes] : received) down += bytes, byRoute[path.substr(0, path.find('?'))] += bytes;
            std::printf("on the wire:  %8.0f B/s (requests %.0f B/s, answers %.0f B/s, %zu requests)\n", (up + down) / seconds,
                        up / seconds, down / seconds, page.Events("Network.loadingFinished").size());
            for (const auto& [route, bytes] : byRoute) std::printf("  %-16s %8.0f B/s\n", route.c_str(), bytes / seconds);
            std::printf("browser CPU:  %8.2f %% of a core (%zu processes)\n", cpu / (seconds * 1e7), family.size());
        }
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    return status;
}
