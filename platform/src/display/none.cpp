// The display that shows nothing: standard input, one input a line.
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "display/backend.h"

namespace skv::display {
namespace {

// Reads chunks from one descriptor and feeds them to the line splitter, which acts on each
// complete line; drawing and shutting down do nothing.
class NoneBackend final : public Backend {
public:
    explicit NoneBackend(int fd) : fd_(fd) {}
    settings::Display Kind() const override { return settings::Display::None; }
    int DescriptorCount() const override { return 1; }
    int Descriptor(int) const override { return fd_; }

    bool OnReadable(int fd) override {
        char chunk[512];
        ssize_t n = read(fd, chunk, sizeof chunk);
        // An interrupted read, or one with nothing to give yet, keeps the display going; other
        // errors end it.
        if (n < 0) return errno == EINTR || errno == EAGAIN;
        if (n == 0) {
            lines_.Finish();  // end of input is no error
            return false;
        }
        // A chunk need not end at a line's end, since lines_ keeps the unfinished part.
        lines_.Feed(std::string_view(chunk, static_cast<std::size_t>(n)));
        return true;
    }

    void Present(gdi::Framebuffer&, const RECT&) override {}
    void Shutdown() override {}

private:
    int fd_;
    InputLines lines_;
};

}  // namespace

std::unique_ptr<Backend> MakeNone(int inputFd) { return std::make_unique<NoneBackend>(inputFd); }

}  // namespace skv::display
