// The directory where instances meet: only a directory of the user's own, reached directly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>

#include "core/settings.h"
#include "dialog_testing.h"
#include "instance/instance_dir.h"

namespace {

// Gives each test an empty temporary base directory, in which a case prepares an entry named
// "leaf" before asking for a secured directory of that name. An accepted directory comes back as
// its path with mode 0700, a refused one as an empty string. The cleanup tries both unlink and
// rmdir on each known name, since a case may leave a file, a link or a directory; any other name
// would keep the base from being removed.
class InstanceDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/skv-instance-dir-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        base_ = name;
    }
    void TearDown() override {
        for (const char* leaf : {"/leaf", "/elsewhere"}) {
            std::string p = base_ + leaf;
            unlink(p.c_str());
            rmdir(p.c_str());
        }
        rmdir(base_.c_str());
    }
    std::string base_;
};

// lstat does not follow links. If it fails, the zeroed struct yields mode 0, which cannot match
// the expected 0700.
mode_t ModeOf(const std::string& path) {
    struct stat st{};
    lstat(path.c_str(), &st);
    return st.st_mode & 0777;
}

TEST_F(InstanceDirectoryTest, OnlyADirectoryOfOurOwnIsUsed) {
    struct Case {
        const char* name;
        std::function<void(const std::string& base)> prepare;
        bool accepted;
        // Giving a directory to another user takes root, so without it the loop passes over the
        // case.
        bool needsRoot;
    };
    const Case cases[] = {
        {"made fresh", [](const std::string&) {}, true, false},
        {"ours but open to others: tightened",
         [](const std::string& b) {
             mkdir((b + "/leaf").c_str(), 0755);
             // mkdir's mode is narrowed by the umask and chmod's is not, so this makes the
             // directory truly open.
             chmod((b + "/leaf").c_str(), 0777);
         },
         true, false},
        {"a link to a directory of ours",
         [](const std::string& b) {
             // The target is itself acceptable, so the link is the only reason left to refuse.
             mkdir((b + "/elsewhere").c_str(), 0700);
             symlink((b + "/elsewhere").c_str(), (b + "/leaf").c_str());
         },
         false, false},
        {"a plain file",
         [](const std::string& b) {
             FILE* f = std::fopen((b + "/leaf").c_str(), "w");
             if (f) std::fclose(f);
         },
         false, false},
        {"another user's",
         [](const std::string& b) {
             mkdir((b + "/leaf").c_str(), 0700);
             if (chown((b + "/leaf").c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) continue;
        // Swaps the base for a new one, so nothing from the previous case remains. The framework's
        // own TearDown clears the last.
        TearDown();
        SetUp();
        c.prepare(base_);
        std::string got = skv::testing::SecureDirectoryUnder(base_, "leaf");
        if (c.accepted) {
            EXPECT_EQ(got, base_ + "/leaf");
            EXPECT_EQ(ModeOf(got), 0700u);
        } else {
            EXPECT_EQ(got, "");
        }
    }
}

TEST(InstanceDirectory, TestsMeetInADirectoryOfTheirOwn) {
    // Set up by the test library before anything ran, so no test reaches a running monitor.
    std::string dir = skv::testing::InstanceDirectoryPath();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(runtime, nullptr);
    // One directory per receiver below the user's, for the device of "COM1:".
    char resolved[PATH_MAX];
    const std::string& port = skv::settings::PortDevice(1);
    // Links are resolved first, so the key follows the real device and not the name used for it.
    // If the path cannot be resolved, the name itself is used.
    std::string device = realpath(port.c_str(), resolved) ? resolved : port;
    EXPECT_EQ(dir, std::string(runtime) + "/skelvorin/" + skv::shell::InstanceKey(device));
    EXPECT_EQ(ModeOf(std::string(runtime) + "/skelvorin"), 0700u);
    EXPECT_EQ(ModeOf(dir), 0700u);
}

}  // namespace
