// A disk that fills up, for as long as it lives: a file size limit for this process, past which
// writes fail with EFBIG instead of ending it with SIGXFSZ.
#pragma once

#include <signal.h>
#include <sys/resource.h>

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ok_ = ::getrlimit(RLIMIT_FSIZE, &was_) == 0;
        rlimit small = was_;
        small.rlim_cur = bytes;
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() { Lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool ok() const { return ok_; }
    // Space again.
    void Lift() {
        if (lifted_) return;
        lifted_ = true;
        ::setrlimit(RLIMIT_FSIZE, &was_);
        ::signal(SIGXFSZ, previous_);
    }

private:
    rlimit was_{};
    sighandler_t previous_ = SIG_DFL;
    bool ok_ = false, lifted_ = false;
};
