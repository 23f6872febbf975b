// The directory where instances meet: only a directory of the user's own, reached directly.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>

#include "core/hooks.h"
#include "core/settings.h"
#include "dialog_testing.h"
#include "harness/e2e.h"
#include "instance/instance_dir.h"

namespace {

// Tests which directories are accepted, by owner, mode and kind, using real ones on disk. The
// first test works in the fixture's scratch base, which it rebuilds for each case; the second
// looks at the directory that the test environment already uses. The third builds a three-level
// tree per case, spoils at most one level and points the lookup at it through an override hook.
// Cases that give a directory to another user need root and are passed over without it.
class InstanceDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char name[] = "/tmp/skv-instance-dir-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        base_ = name;
    }
    void TearDown() override {
        // What a case left may be a file, a link or a directory, so both calls are tried; the one
        // that does not fit fails and is ignored. The base goes last because rmdir removes only
        // empty directories.
        for (const char* leaf : {"/leaf", "/elsewhere"}) {
            std::string p = base_ + leaf;
            unlink(p.c_str());
            rmdir(p.c_str());
        }
        rmdir(base_.c_str());
    }
    std::string base_;
};

// Uses lstat so that a link is not followed to its target. If the path is missing, the zeroed
// struct gives 0, which differs from the 0700 the tests expect.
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
        bool needsRoot;
    };
    const Case cases[] = {
        {"made fresh", [](const std::string&) {}, true, false},
        {"ours but open to others: tightened",
         [](const std::string& b) {
             mkdir((b + "/leaf").c_str(), 0755);
             // mkdir's mode is cut by the umask (0755 would stay 0755 under 022, and 0777 would
             // become 0755), so chmod sets the open mode exactly.
             chmod((b + "/leaf").c_str(), 0777);
         },
         true, false},
        {"a link to a directory of ours",
         [](const std::string& b) {
             // The target alone would be acceptable, ours and 0700, so the link is the one thing
             // left to refuse.
             mkdir((b + "/elsewhere").c_str(), 0700);
             if (symlink((b + "/elsewhere").c_str(), (b + "/leaf").c_str()) != 0) ADD_FAILURE() << "symlink";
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
        // The framework has already called SetUp once, and the previous case may have left a leaf.
        // Clearing and making a new base gives each case an empty start; the framework's own
        // TearDown removes the last one.
        TearDown();
        SetUp();
        c.prepare(base_);
        std::string got = skv::testing::SecureDirectoryUnder(base_, "leaf");
        if (c.accepted) {
            EXPECT_EQ(got, base_ + "/leaf");
            // Holds for the tightened case too: it starts at 0777 and must come back as 0700.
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
    // The key is taken from the resolved path, so a link to a device and the device itself give
    // one directory. When the path does not resolve, the configured name is used as it stands.
    std::string device = realpath(port.c_str(), resolved) ? resolved : port;
    EXPECT_EQ(dir, std::string(runtime) + "/skelvorin/" + skv::shell::InstanceKey(device));
    EXPECT_EQ(ModeOf(std::string(runtime) + "/skelvorin"), 0700u);
    EXPECT_EQ(ModeOf(dir), 0700u);
}

// Where the service's monitors meet is believed only as the unit and its monitors make it: each
// level reached directly and writable by its owner alone, the base in the group adm, the levels
// below owned by the base's owner; whatever else a level is, nothing there is believed.
TEST(ServiceInstanceDirectory, EveryLevelAsTheServiceMakesItOrNone) {
    if (geteuid() != 0) GTEST_SKIP() << "levels of another user and group: needs root";
    const group* adm = getgrnam("adm");
    if (!adm) GTEST_SKIP() << "no group adm here";
    const uid_t service = static_cast<uid_t>(e2e::OrdinaryUser());
    // getgrnam may return static storage that a later lookup overwrites, so the number is copied
    // out now.
    const gid_t admGid = adm->gr_gid;
    char resolved[PATH_MAX];
    const std::string& port = skv::settings::PortDevice(1);
    const std::string key = skv::shell::InstanceKey(realpath(port.c_str(), resolved) ? resolved : port);

    struct Case {
        const char* name;
        // Spoils the levels as made: the base, the users' level and the device's.
        std::function<void(const std::string& base, const std::string& users, const std::string& device)> spoil;
        bool believed;
    };
    const Case cases[] = {
        {"as the service makes it", [](const std::string&, const std::string&, const std::string&) {}, true},
        {"the device's level another user's",
         [&](const std::string&, const std::string&, const std::string& d) { ASSERT_EQ(chown(d.c_str(), service + 1, admGid), 0); },
         false},
        {"the users' level another user's",
         [&](const std::string&, const std::string& u, const std::string&) { ASSERT_EQ(chown(u.c_str(), service + 1, admGid), 0); },
         false},
        {"the base in another group",
         [&](const std::string& b, const std::string&, const std::string&) { ASSERT_EQ(chown(b.c_str(), service, admGid + 1), 0); },
         false},
        {"the base writable by its group",
         [](const std::string& b, const std::string&, const std::string&) { ASSERT_EQ(chmod(b.c_str(), 0770), 0); },
         false},
        {"the device's level a link to a level as the service makes it",
         [&](const std::string&, const std::string& u, const std::string& d) {
             ASSERT_EQ(rename(d.c_str(), (u + "/elsewhere").c_str()), 0);
             ASSERT_EQ(symlink((u + "/elsewhere").c_str(), d.c_str()), 0);
             // lchown changes the link itself. With link and moved directory both owned as the
             // service has them, being a link is the only difference from the accepted case.
             ASSERT_EQ(lchown(d.c_str(), service, admGid), 0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = e2e::MakeTempDir(), users = base + "/skelvorin", device = users + "/" + key;
        ASSERT_FALSE(base.empty());
        ASSERT_EQ(mkdir(users.c_str(), 0750), 0);
        ASSERT_EQ(mkdir(device.c_str(), 0750), 0);
        for (const std::string& level : {base, users, device}) {
            ASSERT_EQ(chown(level.c_str(), service, admGid), 0);
            // Sets 0750 whatever the umask took from mkdir's mode, and also on the base, which was
            // made elsewhere. Each case then starts from the accepted layout and departs from it
            // only by its own spoiling.
            ASSERT_EQ(chmod(level.c_str(), 0750), 0);
        }
        c.spoil(base, users, device);
        skv::hooks::SetServiceDirectoryOverride(base);
        auto found = skv::shell::ServiceInstanceDirectory();
        // Reset straight after the lookup and before the checks, since a failing ASSERT returns
        // from the test and would leave the override set for whatever runs next.
        skv::hooks::SetServiceDirectoryOverride("");
        if (c.believed) {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(found->dir, device);
            EXPECT_EQ(found->owner, service);
        } else {
            EXPECT_FALSE(found.has_value()) << found->dir;
        }
        // The tree differs by case and may hold a moved level and a link; rm removes the link
        // without following it.
        EXPECT_EQ(std::system(("rm -rf '" + base + "'").c_str()), 0);
    }
}

}  // namespace
