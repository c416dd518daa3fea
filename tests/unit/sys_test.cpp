// SPDX-License-Identifier: MIT
// sys_test.cpp -- the operating-system services under hostile conditions:
// where the instance lock may live, what a planted file or link does to it,
// and reading files that are not regular files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sys/sys.h"
#include "test_support.h"

namespace {

// Sets (or with nullptr unsets) an environment variable for one test.
class Env {
   public:
    // Copies the old value into old_ before touching the variable, because the pointer from getenv
    // may not survive a setenv of the same name. had_ keeps a variable that was unset apart from
    // one that was set to an empty string.
    Env(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // Runs at the end of the enclosing scope, also when an ASSERT returns early, so no setting
    // leaks into the next case or test.
    ~Env() {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1);
        else unsetenv(name_.c_str());
    }

   private:
    std::string name_, old_;
    bool had_ = false;
};

// Uses lstat, so a symbolic link is reported as a link and not as the file it points to. A path
// that can't be examined gives 0, which S_ISREG rejects.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Because of lstat, a dangling link counts as existing.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

struct LockCase {
    const char* name;
    mode_t runtimeMode;  // 0: XDG_RUNTIME_DIR unset
    bool stateHome;      // XDG_STATE_HOME set, else HOME
    const char* expectedFolder;  // relative to the case's root
};

}  // namespace

TEST(Sys, TheLockLivesOnlyInAFolderOfTheUsersAlone) {
    const LockCase cases[] = {
        {"a private runtime folder", 0700, true, "runtime"},
        {"a runtime folder others can write to (as /tmp)", 01777, true, "state/pluviota"},
        {"a runtime folder the group can write to", 0770, false, "home/.local/state/pluviota"},
        {"no runtime folder, a state folder", 0, true, "state/pluviota"},
        {"no runtime folder, only a home", 0, false, "home/.local/state/pluviota"},
    };
    // Each case gets its own root folder and its own Env objects, which put the environment back
    // before the next case starts.
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string root = test::MakeTempDir();
        std::string runtime = root + "/runtime";
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
        if (c.runtimeMode) {
            // The mode given to mkdir is cut by the umask: with 022, a request for 0770 would end
            // as 0750 and the group could not write. chmod sets the exact bits.
            ASSERT_EQ(chmod(runtime.c_str(), c.runtimeMode), 0);
        }
        ASSERT_EQ(mkdir((root + "/home").c_str(), 0700), 0);
        Env xdgRuntime("XDG_RUNTIME_DIR", c.runtimeMode ? runtime.c_str() : nullptr);
        // The state folder is only named here, never created, so taking the lock has to make both
        // it and the folder below it.
        Env xdgState("XDG_STATE_HOME", c.stateHome ? (root + "/state").c_str() : nullptr);
        Env home("HOME", (root + "/home").c_str());

        std::string note;
        ASSERT_EQ(sys::TakeInstanceLock(&note), sys::LockResult::kTaken) << note;
        std::string lock = root + "/" + c.expectedFolder + "/pluviota.lock";
        EXPECT_TRUE(S_ISREG(ModeOf(lock))) << lock;
        EXPECT_EQ(ModeOf(lock) & 0777, 0600u);
        // Masks the group and other bits, so 0700 gives 0. ModeOf also gives 0 for a missing
        // folder, but the regular file check above already rules that out.
        EXPECT_EQ(ModeOf(root + "/" + c.expectedFolder) & 077, 0u) << "the lock's folder is the user's alone";
        // A second copy, in this process or another, is kept out.
        std::string second;
        EXPECT_EQ(sys::TakeInstanceLock(&second), sys::LockResult::kHeldByAnother);
        sys::ReleaseInstanceLock();
        EXPECT_EQ(sys::TakeInstanceLock(&second), sys::LockResult::kTaken) << "free again once released";
        // The lock must be free before the next case, whose first call expects kTaken.
        sys::ReleaseInstanceLock();
    }
}

// The link points to a file that doesn't exist. Opening the lock for creation through it would
// make that file, so its absence afterwards shows the link was not followed.
TEST(Sys, APlantedLinkOrForeignFileIsNeverFollowedOrUsed) {
    std::string root = test::MakeTempDir();
    std::string state = root + "/state/pluviota";
    Env xdgRuntime("XDG_RUNTIME_DIR", nullptr);
    Env xdgState("XDG_STATE_HOME", (root + "/state").c_str());
    ASSERT_EQ(mkdir((root + "/state").c_str(), 0700), 0);
    // Both folders are made private up front, so that the refusal comes from the link and not from
    // the folder's mode.
    ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
    std::string target = root + "/victim";
    ASSERT_EQ(symlink(target.c_str(), (state + "/pluviota.lock").c_str()), 0);

    std::string note;
    EXPECT_EQ(sys::TakeInstanceLock(&note), sys::LockResult::kNoSafePlace);
    EXPECT_FALSE(Exists(target)) << "the link was followed";
    EXPECT_NE(note.find("lock"), std::string::npos) << note;

    // A folder that is not the user's own is not used either.
    if (geteuid() == 0) {
        // Only root can give a folder away, hence the geteuid check. The link goes first, so that
        // the folder's owner is the only thing left to object to.
        ASSERT_EQ(unlink((state + "/pluviota.lock").c_str()), 0);
        ASSERT_EQ(chown(state.c_str(), 65534, 65534), 0);
        EXPECT_EQ(sys::TakeInstanceLock(&note), sys::LockResult::kNoSafePlace);
        EXPECT_FALSE(Exists(state + "/pluviota.lock"));
    }
}

// Opening a FIFO for reading normally waits for a writer. None exists here, so a blocking open
// would hang the test instead of failing it.
TEST(Sys, OnlyRegularFilesAreReadAndNeverBlock) {
    std::string dir = test::MakeTempDir();
    test::WriteFile(dir + "/file", "12345");
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
    struct Case {
        const char* name;
        std::string path;
        // The limit is inclusive: the five-byte file is read with max 5 and refused with max 4.
        size_t max;
        bool ok;
        // Searched for as a part of the reported reason, and looked at only when ok is false.
        const char* reason;
    } cases[] = {
        {"a regular file", dir + "/file", 100, true, ""},
        {"a file at the limit", dir + "/file", 5, true, ""},
        {"a file over the limit", dir + "/file", 4, false, "refused"},
        {"a FIFO nobody writes to", dir + "/fifo", 100, false, "not a regular file"},
        {"a folder", dir + "/folder", 100, false, "folder"},
        {"a missing file", dir + "/missing", 100, false, "No such file"},
        {"a device", "/dev/zero", 100, false, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes;
        std::string reason;
        EXPECT_EQ(sys::ReadWholeFile(c.path.c_str(), c.max, &bytes, &reason), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "12345");
        } else {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }
    }
}

TEST(Sys, LongPathsWork) {
    // Deeper than any fixed buffer the game once had.
    std::string dir = test::MakeTempDir();
    // Each name stays below the usual 255-byte limit for one path component, so only the total
    // length is put to the test. Eight levels of 201 characters, slash included, add 1608 to the
    // temporary folder's path, which is past the 1600 checked below.
    std::string name(200, 'd');
    for (int i = 0; i < 8; ++i) {
        dir += "/" + name;
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
    ASSERT_GT(dir.size(), 1600u);
    test::WriteFile(dir + "/file", "deep");
    std::vector<uint8_t> bytes;
    std::string reason;
    ASSERT_TRUE(sys::ReadWholeFile((dir + "/file").c_str(), 100, &bytes, &reason)) << reason;
    EXPECT_EQ(bytes.size(), 4u);
    EXPECT_TRUE(sys::IsFolder(dir));
}
