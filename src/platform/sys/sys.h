// SPDX-License-Identifier: MIT
// sys.h -- the operating-system services the platform layer needs. One file
// per system implements them (linux.cpp, ...); nothing else in the
// platform layer talks to the operating system.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

namespace sys {

// Monotonic clock in nanoseconds from an arbitrary start.
long long NowNanos();
// Sleeps until NowNanos() reaches `when` (returns at once if it has).
void SleepUntil(long long when);

// One copy of the game at a time per user. The lock lives only where no
// other user can write; a crash never leaves it stale.
enum class LockResult {
    kTaken,          // this copy holds it
    kHeldByAnother,  // another copy runs
    kNoSafePlace,    // no safe folder for it: run without, *note says why
};
LockResult TakeInstanceLock(std::string* note);
void ReleaseInstanceLock();

// Folder of the running program with a trailing separator, "" if unknown.
std::string ProgramFolder();
// The working folder, "." if unknown.
std::string WorkingFolder();
bool IsAbsolutePath(const char* path);
bool IsFolder(const std::string& path);

// What a file is, for telling a changed file from the one read before.
struct FileIdentity {
    long long size = -1;
    long long modified = -1;  // nanoseconds
};
bool IdentifyFile(const char* path, FileIdentity* out);

// The reason given wherever an allocation failed. Short enough to be held
// without allocating.
constexpr char kOutOfMemory[] = "out of memory";

// Reads a whole regular file into *bytes. Anything else -- a folder, a
// FIFO, a device -- is refused without blocking, and so is a file larger
// than maxBytes. On failure *reason says why (kOutOfMemory when there was
// no room for the bytes).
bool ReadWholeFile(const char* path, size_t maxBytes, std::vector<uint8_t>* bytes, std::string* reason);

// --- the player's data: records and replays --------------------------------

// The folder this system keeps the game's data for its user in (its name
// ends in "pluviota"), without a trailing separator. False with *why when
// the system names none (no home folder).
bool DataFolder(std::string* path, std::string* why);
// Makes the folder and any missing parents, private to the user where the
// system has owners. False with *why when it is not a folder afterwards or
// other users can write to it.
bool MakeDataFolder(const std::string& path, std::string* why);
// Puts bytes in place of the file at path so that a crash, a kill or a full
// disk at any moment leaves a whole file under its name, the old or the
// new: the bytes go to a temporary file beside it and are flushed to disk;
// the old file becomes backupPath; the temporary file is renamed over path.
// False with *why when the new file could not be put in place (the old one
// then stays where it was).
bool WriteFileSafely(const std::string& path, const void* bytes, size_t size, const std::string& backupPath,
                     std::string* why);
// Renames a file, replacing whatever has the new name. False with *why.
bool RenameFile(const std::string& from, const std::string& to, std::string* why);
// Whether anything at all (a file, a folder) has this name.
bool PathExists(const std::string& path);
// The names of what a folder holds, "." and ".." left out. False when it
// cannot be read.
bool ListFolder(const std::string& path, std::vector<std::string>* names);
// Removes a file. False when it could not be removed.
bool RemoveFile(const std::string& path);
// The wall clock in seconds since 1970 (UTC).
long long WallClockSeconds();
// Called once a data file has changed: where files live in memory (a page),
// they are copied to lasting storage; elsewhere nothing.
void DataChanged();

// Fills bytes with the system's cryptographic randomness (for the player's
// secret). False when the system gives none.
bool RandomBytes(void* bytes, size_t size);

// Processor time used by this process so far, in seconds.
double ProcessCpuSeconds();

// Path of the default font file (IPAGothic), or false when there is none;
// *reason then says what to install.
bool DefaultFontPath(std::string* path, std::string* reason);

// Whether hardware-accelerated drawing may exist here (a graphics device
// of some kind). Without one, OpenGL could only be emulated on the
// processor, which costs more than the plain software path.
bool MayHaveGraphicsHardware();

// Sends what is written to stderr into a buffer of its own until
// EndStderrCapture, which puts stderr back and returns what came. The
// decoders print their complaints about a damaged file there themselves;
// the game reports the file in one line of its own instead. One capture at
// a time; false when stderr cannot be captured here. What came is
// kOutOfMemory when there was no room to keep it.
bool BeginStderrCapture();
std::string EndStderrCapture();

// Once a window is open: should the display itself go away (its server
// ends), end the program with one line on stderr and exit code 1, rather
// than let the windowing library end it with its own messages.
void EndWhenDisplayIsLost();

// Whether this system can run a second thread (the loading worker).
bool ThreadsAvailable();

// The SDL audio driver that plays nothing, for the headless backend.
const char* SilentAudioDriver();

// Text of the last system error (errno or its equivalent).
std::string LastErrorText();

// Opens a file as std::fopen does, its path in UTF-8 whatever the system's
// own code page.
std::FILE* OpenFile(const char* path, const char* mode);

// A window program started from a console (a command prompt) has no
// standard output or error of its own: joins the parent's console, if it
// has one, and points the streams that lead nowhere at it. Streams already
// redirected to a file or a pipe are kept. Does nothing where every program
// has its streams from the start.
void UseParentConsole();

// Makes standard input and output carry bytes unchanged (no line-end
// translation), for programs whose output is data: the replay driver's
// traces must be the same bytes on every system.
void UseBinaryStandardStreams();

}  // namespace sys
