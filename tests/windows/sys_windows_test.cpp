// SPDX-License-Identifier: MIT
// sys_windows_test.cpp -- the Windows operating-system services: UTF-8 paths
// through the wide-character calls, files on disk only, the per-user lock,
// the stderr capture, the clock and the program's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sys/sys.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Makes fixtures through the standard library, so that what sys reads or refuses is judged against
// a file sys did not write. u8path turns the name into UTF-16; as a plain narrow string the
// Japanese names would be read in the system's code page. Binary mode and the explicit length keep
// zero bytes and line ends as given. The folder must already exist: a file that cannot be opened
// is not reported here and shows only in the caller's checks.
void Write(const std::string& utf8Path, const std::string& bytes) {
    std::ofstream f(fs::u8path(utf8Path), std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// "C:x.png" has a drive but no root, so it depends on that drive's current folder and counts as
// relative. One leading slash of either kind is enough to be absolute, even with no drive. Null
// and the empty string both give false.
TEST(SysWindows, AbsolutePathsAreDrivesUncAndRootPaths) {
    struct Case {
        const char* path;
        bool absolute;
    } cases[] = {
        {"C:\\games\\x.png", true}, {"c:/games/x.png", true}, {"\\\\server\\share\\x", true},
        {"//server/share/x", true}, {"/tmp/x", true},         {"\\x", true},
        {"C:x.png", false},         {"素材\\x.png", false},    {"x/y", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(sys::IsAbsolutePath(c.path), c.absolute) << c.path;
    EXPECT_FALSE(sys::IsAbsolutePath(nullptr));
}

TEST(SysWindows, ProgramFolderUsesForwardSlashesAndExists) {
    std::string folder = sys::ProgramFolder();
    ASSERT_FALSE(folder.empty());
    // The ending slash is part of the result: the font's path below is joined to it with no
    // separator.
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(folder.find('\\'), std::string::npos) << folder;
    EXPECT_TRUE(sys::IsFolder(folder));
    EXPECT_TRUE(sys::IsFolder(sys::WorkingFolder()));
    // The font is looked for beside the program, where the build puts it.
    std::string font, reason;
    ASSERT_TRUE(sys::DefaultFontPath(&font, &reason)) << reason;
    EXPECT_EQ(font, folder + "ipag.ttf");
}

TEST(SysWindows, ReadsUtf8NamedFilesAndRefusesAllButDiskFiles) {
    std::string dir = test::MakeTempDir();
    std::string name = dir + "/素材 ゲーム/雨粒.png";
    fs::create_directories(fs::u8path(dir + "/素材 ゲーム"));
    // 4 letters, a zero and 4 letters make 9 bytes. Without the length the string would end at the
    // zero, and the test would not show that reading goes on past it.
    Write(name, std::string("rain\0drop", 9));
    ASSERT_TRUE(sys::IsFolder(dir + "/素材 ゲーム"));

    std::vector<uint8_t> bytes;
    std::string reason;
    ASSERT_TRUE(sys::ReadWholeFile(name.c_str(), 100, &bytes, &reason)) << reason;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("rain\0drop", 9));
    sys::FileIdentity id;
    ASSERT_TRUE(sys::IdentifyFile(name.c_str(), &id));
    EXPECT_EQ(id.size, 9);
    EXPECT_GT(id.modified, 0);

    // The limit of 8 is one byte under the file's 9, while the other cases allow 100, so each of
    // those is refused for what the path is and not for its size.
    struct Refused {
        std::string path;
        size_t maxBytes;
        const char* reason;  // "" for any system text
    } refused[] = {
        {dir + "/素材 ゲーム", 100, "a folder, not a file"},
        {"NUL", 100, "not a regular file"},
        {name, 8, "file of 9 bytes refused (at most 8)"},
        {dir + "/missing.png", 100, ""},
    };
    for (const Refused& r : refused) {
        // Cleared for each case, or the text left by the case before would satisfy the check that
        // the missing file gives some reason.
        reason.clear();
        EXPECT_FALSE(sys::ReadWholeFile(r.path.c_str(), r.maxBytes, &bytes, &reason)) << r.path;
        if (*r.reason) {
            EXPECT_EQ(reason, r.reason) << r.path;
        } else {
            EXPECT_FALSE(reason.empty()) << r.path;
        }
    }
    EXPECT_FALSE(sys::IdentifyFile((dir + "/素材 ゲーム").c_str(), &id));
    EXPECT_FALSE(sys::IdentifyFile((dir + "/missing.png").c_str(), &id));
    fs::remove_all(fs::u8path(dir));
}

// The lock must be free at the start: a holder already running for this user fails the first
// ASSERT.
TEST(SysWindows, OneLockPerUserUntilReleased) {
    std::string note;
    ASSERT_EQ(sys::TakeInstanceLock(&note), sys::LockResult::kTaken) << note;
    // A second take opens the same named mutex: another copy holds it.
    EXPECT_EQ(sys::TakeInstanceLock(&note), sys::LockResult::kHeldByAnother);
    // Two takes but one release: the refused take must hold nothing, or the next one would be
    // refused too.
    sys::ReleaseInstanceLock();
    EXPECT_EQ(sys::TakeInstanceLock(&note), sys::LockResult::kTaken) << note;
    sys::ReleaseInstanceLock();
}

TEST(SysWindows, StderrCaptureTakesWhatTheLibrariesWrite) {
    ASSERT_TRUE(sys::BeginStderrCapture());
    std::fprintf(stderr, "libpng error: bad CRC\n");
    std::fputs("second line\n", stderr);
    std::string text = sys::EndStderrCapture();
    EXPECT_EQ(text, "libpng error: bad CRC\nsecond line\n");
    // Put back: a second capture starts empty.
    ASSERT_TRUE(sys::BeginStderrCapture());
    EXPECT_EQ(sys::EndStderrCapture(), "");
}

TEST(SysWindows, SleepUntilNeverReturnsEarlyAndClocksAdvance) {
    long long start = sys::NowNanos();
    // Steps in nanoseconds, from none to about 16.7 ms. Only waking early is an error here; how
    // late the sleep ends is up to the system's scheduler, so no upper bound is set.
    for (long long step : {0LL, 1000000LL, 5000000LL, 16666667LL}) {
        long long when = sys::NowNanos() + step;
        sys::SleepUntil(when);
        EXPECT_GE(sys::NowNanos(), when) << step;
    }
    sys::SleepUntil(start - 1000000000LL);  // in the past: at once
    double cpu = sys::ProcessCpuSeconds();
    // volatile keeps the compiler from dropping the loop, which has to use real processor time. It
    // is long because Windows may advance a process's CPU time in coarse ticks, and a short loop
    // could leave both readings equal.
    volatile unsigned sink = 0;
    for (unsigned i = 0; i < 200000000u; ++i) sink = sink + i;
    EXPECT_GT(sys::ProcessCpuSeconds(), cpu);
}

TEST(SysWindows, DataFolderIsUnderAppDataAndMadeWithItsParents) {
    std::string dir = test::MakeTempDir();
    // Nothing in the test creates this folder, so making "deeper" has to work with parents that
    // the test has not prepared.
    std::string appData = dir + "/ユーザー データ";
    ASSERT_EQ(_wputenv_s(L"APPDATA", fs::u8path(appData).wstring().c_str()), 0);
    std::string folder, why;
    ASSERT_TRUE(sys::DataFolder(&folder, &why)) << why;
    EXPECT_EQ(folder, appData + "/pluviota");
    EXPECT_EQ(folder.find('\\'), std::string::npos) << folder;
    ASSERT_TRUE(sys::MakeDataFolder(folder + "/deeper", &why)) << why;
    EXPECT_TRUE(sys::IsFolder(folder + "/deeper"));
    Write(folder + "/file", "x");
    EXPECT_FALSE(sys::MakeDataFolder(folder + "/file", &why));
    EXPECT_NE(why.find("not a folder"), std::string::npos) << why;
    // An empty value removes the variable from this process's environment, and it stays removed
    // after the test.
    ASSERT_EQ(_wputenv_s(L"APPDATA", L""), 0);
    EXPECT_FALSE(sys::DataFolder(&folder, &why));
    EXPECT_NE(why.find("APPDATA"), std::string::npos) << why;
}

// Each write replaces the file whole and keeps the one before as the
// backup; no temporary file is left.
TEST(SysWindows, WriteFileSafelyKeepsTheOldFileAsItsBackup) {
    std::string dir = test::MakeTempDir() + "/記録";
    std::string why;
    ASSERT_TRUE(sys::MakeDataFolder(dir, &why)) << why;
    std::string path = dir + "/records.txt", backup = dir + "/records.txt.bak";
    std::vector<uint8_t> bytes;
    // After the second write the backup holds "first", after the third "second, longer". The last
    // text is the shortest on purpose: a write over the old bytes without cutting the file would
    // read back as "3econd, longer".
    for (const std::string text : {"first", "second, longer", "3"}) {
        ASSERT_TRUE(sys::WriteFileSafely(path, text.data(), text.size(), backup, &why)) << why;
        ASSERT_TRUE(sys::ReadWholeFile(path.c_str(), 100, &bytes, &why)) << why;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
    }
    ASSERT_TRUE(sys::ReadWholeFile(backup.c_str(), 100, &bytes, &why)) << why;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "second, longer");
    std::vector<std::string> names;
    ASSERT_TRUE(sys::ListFolder(dir, &names));
    // Sorted because the comparison needs a fixed order, whatever order the folder is listed in.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"records.txt", "records.txt.bak"}));

    // A folder in the file's place is not written over.
    fs::create_directory(fs::u8path(dir + "/best.pluvrep"));
    EXPECT_FALSE(sys::WriteFileSafely(dir + "/best.pluvrep", "x", 1, dir + "/best.pluvrep.bak", &why));
    EXPECT_TRUE(sys::IsFolder(dir + "/best.pluvrep"));
    ASSERT_TRUE(sys::ListFolder(dir, &names));
    // The two records files and the folder itself: the refused write left neither a backup nor a
    // temporary file.
    EXPECT_EQ(names.size(), 3u);

    // Renamed over what has the new name; removed; gone.
    ASSERT_TRUE(sys::RenameFile(path, backup, &why)) << why;
    EXPECT_FALSE(sys::PathExists(path));
    ASSERT_TRUE(sys::ReadWholeFile(backup.c_str(), 100, &bytes, &why)) << why;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "3");
    // PathExists answers true for a folder as well, unlike IdentifyFile, which refuses one.
    EXPECT_TRUE(sys::PathExists(dir + "/best.pluvrep"));
    EXPECT_TRUE(sys::RemoveFile(backup));
    EXPECT_FALSE(sys::PathExists(backup));
    EXPECT_FALSE(sys::RemoveFile(backup));
    EXPECT_FALSE(sys::RenameFile(path, backup, &why));
    EXPECT_FALSE(sys::ListFolder(dir + "/none", &names));
}

}  // namespace
