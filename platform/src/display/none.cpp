// The display that shows nothing: standard input, one input a line.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "display/backend.h"

namespace skv::display {
namespace {

class NoneBackend final : public Backend {
public:
    explicit NoneBackend(int fd) : fd_(fd) {}
    const char* Name() const override { return "none"; }
    int DescriptorCount() const override { return 1; }
    int Descriptor(int) const override { return fd_; }

    bool OnReadable(int fd) override {
        char chunk[512];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0) return errno == EINTR || errno == EAGAIN;
        if (n == 0) {
            // End of input is no error: a last line without its line end still counts.
            if (!pending_.empty()) HandleInputLine(std::exchange(pending_, {}));
            return false;
        }
        pending_.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1)
            HandleInputLine(std::string_view(pending_).substr(start, end - start));
        pending_.erase(0, start);
        return true;
    }

    void Present(gdi::Framebuffer&) override {}
    void Shutdown() override {}

private:
    int fd_;
    std::string pending_;
};

}  // namespace

std::unique_ptr<Backend> MakeNone(int inputFd) { return std::make_unique<NoneBackend>(inputFd); }

}  // namespace skv::display
