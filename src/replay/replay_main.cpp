// SPDX-License-Identifier: MIT
// replay_main.cpp -- pluviota-replay: the whole game on the headless backend,
// its keys from a script, as fast as the machine allows; optionally a JSON
// trace of every pass and pictures of chosen passes. Our demos.
//
// Exit codes: 0 when the run reaches its last pass or the game ends; 1 when
// an output (the trace, a picture) could not be written; 2 for a usage error
// or a malformed or unreadable script; 128 + N when stopped by signal N
// (SIGINT 130, SIGTERM 143). GameMain's own failure at start-up gives 255.
//
// Stopping: SIGINT and SIGTERM only raise a flag, read after each pass; the
// pass that is running finishes, its trace line and picture are written,
// and the program ends with everything written so far flushed. A pass that
// does not finish within kStopGrace (a slow load, a read of the script that
// blocks) is not waited for: a watchdog thread writes out the whole trace
// lines held and ends the program. A second signal ends it at once.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "frame/frame.h"
#include "platform/platform.h"
#include "platform/platform_control.h"
#include "platform/storage.h"
#include "records/records_file.h"
#include "replay/key_script.h"
#include "replay/trace.h"
#include "verify/verify.h"

namespace {

namespace fs = std::filesystem;

const char kUsage[] =
    "usage: pluviota-replay [--keys FILE] [--frames N] [--trace] [--shot K=FILE.png]...\n"
    "  --keys FILE   key script, one \"COUNT KEYS\" a line (KEYS: - or letters from UDRLE); - reads stdin\n"
    "  --frames N    stop after pass N (default: the passes the script covers)\n"
    "  --trace       one JSON line of the game's state for every pass that ran a scene\n"
    "  --shot K=F    save the picture pass K drew as the PNG file F\n"
    "  --records DIR the game with records (RECORDS on the title menu), kept in DIR;\n"
    "                without it, the classic game, which keeps nothing\n"
    "  --records-server URL --name NAME\n"
    "                share with this records server under this name (kept in DIR)\n"
    "  --share       share each new best as it is made and what DIR has queued; before\n"
    "                it ends, wait (at most 30 s) for the server to answer what was sent\n"
    "usage: pluviota-replay --verify FILE\n"
    "  run a replay file again without drawing: its rain level, the round's time\n"
    "  and whether it matches the file's claim (exit code 0 only when it does)\n";

// A script up to this size is checked whole before anything runs; the rest
// of a longer one is checked as the run reaches it.
constexpr size_t kCheckedScriptBytes = size_t{1} << 20;
// How long a signal waits for the running pass to finish.
constexpr std::chrono::milliseconds kStopGrace(1000);
// How often the watchdog looks at the signal flag.
constexpr std::chrono::milliseconds kWatchPoll(50);
// Trace lines are gathered and written whole, this many bytes at a time, so
// that the output never ends inside a line.
constexpr size_t kTraceChunk = 60000;
// Room for one trace line, taken before the run so that writing the trace
// allocates nothing on the way: a hundred drops and a full overlay fit.
constexpr size_t kTraceLineRoom = 32768;

struct Shot {
    std::string arg;  // as given, to name it in messages
    std::string path;
    bool taken = false;
};

struct Replay {
    const char* keysPath = nullptr;
    std::FILE* keysFile = nullptr;
    std::unique_ptr<KeyScriptReader> reader;
    std::unique_ptr<KeyScriptCursor> cursor;
    long long frames = 0;
    long long lastPass = 0;  // the script's passes, or kMaxScriptPasses while unknown
    bool scriptLengthKnown = false;
    bool trace = false;
    const char* recordsFolder = nullptr;
    const char* recordsServer = nullptr;
    const char* playerName = nullptr;
    bool share = false;
    std::map<long long, Shot> shots;
    std::string traceLine;
    std::string traceHeld;        // whole trace lines not yet written
    bool outputFailed = false;    // exit 1
    bool traceFailed = false;     // reported already; the run stops
    bool traceClosed = false;     // standard output closed at the end
    bool scriptFailed = false;    // exit 2
};

Replay gReplay;

// Held by whoever writes the trace or a picture: the watchdog takes it
// before it writes out the trace, so that nothing is written twice or cut.
std::timed_mutex gOutputMutex;

// --- signals ----------------------------------------------------------------

// Read by the watchdog thread as well as set by the handler: a lock-free
// atomic serves both.
std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

void OnStopSignal(int sig) {
    if (gStopSignal.exchange(sig)) std::_Exit(128 + sig);
}

// Installed even where the signal came ignored (a background job of a
// shell): a run is always stopped the same way, and its output kept whole.
void InstallStopHandlers(bool atStart) {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    (void)atStart;  // where there is no file-size signal
#ifdef SIGXFSZ
    // Past a file-size limit a write then fails with its reason, which is
    // reported, instead of killing the program without a word.
    if (atStart) std::signal(SIGXFSZ, SIG_IGN);
#endif
}

// The platform layer may have put its own handlers in place while it
// started; ours go back once, from the first call into the driver.
void ReinstallStopHandlersOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    InstallStopHandlers(false);
}

// --- output -----------------------------------------------------------------

// Takes no std::string: it also reports that memory ran out.
void ReportWriteFailure(const char* what, const char* reason) {
    std::fprintf(stderr, "pluviota-replay: cannot write %s: %s\n", what, reason);
}

void ReportWriteFailure(const char* what, int error) {
    ReportWriteFailure(what, error ? std::strerror(error) : "write error");
}

constexpr char kTraceOutput[] = "the trace to standard output";
constexpr char kOutOfMemory[] = "out of memory";

// Writes out the trace lines held. The caller holds gOutputMutex.
bool WriteHeldTrace() {
    if (gReplay.traceFailed || gReplay.traceClosed) return false;
    if (!gReplay.traceHeld.empty()) {
        errno = 0;
        size_t n = std::fwrite(gReplay.traceHeld.data(), 1, gReplay.traceHeld.size(), stdout);
        if (n != gReplay.traceHeld.size() || std::ferror(stdout)) {
            ReportWriteFailure(kTraceOutput, errno);
            gReplay.traceFailed = gReplay.outputFailed = true;
            return false;
        }
        gReplay.traceHeld.clear();
    }
    return true;
}

// Flushes and closes standard output, reporting any error once.
void FinishTrace() {
    std::lock_guard<std::timed_mutex> hold(gOutputMutex);
    if (!WriteHeldTrace()) return;
    errno = 0;
    gReplay.traceClosed = true;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || std::fclose(stdout) != 0) {
        ReportWriteFailure(kTraceOutput, errno);
        gReplay.traceFailed = gReplay.outputFailed = true;
    }
}

// --- pictures ---------------------------------------------------------------

// The PNG of the back buffer, encoded in memory by the platform layer.
bool EncodeShot(std::vector<unsigned char>* png, std::string* reason) {
    if (PlatformEncodeBackBufferPng(png)) return true;
    *reason = "the picture could not be encoded";
    return false;
}

bool WriteWholeFile(const std::string& path, const std::vector<unsigned char>& bytes, std::string* reason) {
    errno = 0;
    std::FILE* f = PlatformOpenFile(path.c_str(), "wb");
    if (!f) {
        *reason = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0 &&
              !std::ferror(f);
    int error = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        *reason = error ? std::strerror(error) : "write error";
        // A cut picture is worse than none; a device or a pipe is left alone.
        std::error_code ec;
        if (fs::is_regular_file(fs::u8path(path), ec)) fs::remove(fs::u8path(path), ec);
    }
    return ok;
}

void SaveShot(Shot* shot) {
    std::lock_guard<std::timed_mutex> hold(gOutputMutex);
    try {
        std::vector<unsigned char> png;
        std::string reason;
        if (!EncodeShot(&png, &reason) || !WriteWholeFile(shot->path, png, &reason)) {
            ReportWriteFailure(shot->path.c_str(), reason.c_str());
            gReplay.outputFailed = true;
        }
    } catch (const std::bad_alloc&) {
        ReportWriteFailure(shot->path.c_str(), kOutOfMemory);
        gReplay.outputFailed = true;
    }
    shot->taken = true;
}

// --- the watchdog -----------------------------------------------------------

std::mutex gWatchMutex;
std::condition_variable gWatchWake;
bool gWatchQuit = false;
std::thread gWatchdog;
std::atomic<int> gPassesDone{0};

[[noreturn]] void ForceStop() {
    int sig = gStopSignal.load();
    std::fprintf(stderr, "pluviota-replay: pass %d was still running %lld ms after the signal; stopped without it\n",
                 gPassesDone.load() + 1, static_cast<long long>(kStopGrace.count()));
    // A writer stuck on its own output (a pipe nobody reads) is not waited
    // for: what it holds is lost, nothing else is.
    if (gOutputMutex.try_lock_for(std::chrono::milliseconds(500))) {
        if (WriteHeldTrace()) std::fflush(stdout);
    }
    std::_Exit(128 + sig);
}

void Watchdog() {
    std::unique_lock<std::mutex> lock(gWatchMutex);
    while (!gWatchQuit) {
        if (gStopSignal) {
            if (gWatchWake.wait_for(lock, kStopGrace, [] { return gWatchQuit; })) return;
            lock.unlock();
            ForceStop();
        }
        gWatchWake.wait_for(lock, kWatchPoll, [] { return gWatchQuit; });
    }
}

void StartWatchdog() {
    // Without threads (WebAssembly), a signal stops the run after the running pass.
    if (!PlatformThreadsAvailable()) return;
    try {
        gWatchdog = std::thread(Watchdog);
    } catch (const std::system_error&) {
        // Without it a signal still stops the run, after the running pass.
    }
}

void StopWatchdog() {
    if (!gWatchdog.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(gWatchMutex);
        gWatchQuit = true;
    }
    gWatchWake.notify_all();
    gWatchdog.join();
}

// --- the run ----------------------------------------------------------------

void KeySource(int pass, unsigned char keys[256], void*) {
    ReinstallStopHandlersOnce();
    ScriptKeysToKeyState(gReplay.cursor ? gReplay.cursor->KeysAt(pass) : 0, keys);
}

void ScriptFailure(int pass) {
    std::fprintf(stderr, "pluviota-replay: %s: %s (the run stopped after pass %d)\n", gReplay.keysPath,
                 gReplay.reader->Error().c_str(), pass);
    gReplay.scriptFailed = true;
}

void PassHook(int pass, void*) {
    ReinstallStopHandlersOnce();
    const char* sounds[64];
    int soundCount = PlatformTakeSoundStarts(sounds, 64);
    if (gReplay.trace) {
        std::lock_guard<std::timed_mutex> hold(gOutputMutex);
        try {
            gReplay.traceLine.clear();
            AppendTraceLine(&gReplay.traceLine, pass, sounds, soundCount);
            gReplay.traceHeld += gReplay.traceLine;
            if (gReplay.traceHeld.size() >= kTraceChunk) WriteHeldTrace();
        } catch (const std::bad_alloc&) {
            // The lines held are whole (an append that fails leaves the
            // string as it was): they are written, and the run stops here.
            if (WriteHeldTrace()) {
                ReportWriteFailure(kTraceOutput, kOutOfMemory);
                gReplay.traceFailed = gReplay.outputFailed = true;
            }
        }
    }
    auto shot = gReplay.shots.find(pass);
    if (shot != gReplay.shots.end()) SaveShot(&shot->second);
    gPassesDone = pass;
    if (gStopSignal || gReplay.traceFailed || pass >= gReplay.lastPass) {
        PlatformRequestClose();
        return;
    }
    // Read on to the next pass now, so that a malformed line ends the run
    // here, between passes.
    if (gReplay.cursor && !gReplay.cursor->Covers(pass + 1)) {
        if (gReplay.reader->Failed()) {
            ScriptFailure(pass);
            PlatformRequestClose();
        } else if (!gReplay.frames) {
            PlatformRequestClose();
        }
    }
}

int Usage(const std::string& problem) {
    std::fprintf(stderr, "pluviota-replay: %s\n", problem.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

bool ParseCount(const char* text, long long* out) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (errno || !end || *end || end == text || v < 1 || v > kMaxScriptPasses) return false;
    *out = v;
    return true;
}

// Reads the arguments into gReplay; returns -1 when the run can go on,
// otherwise the exit code.
int ParseArguments(int argc, char** argv) {
    const char* framesArg = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool takesValue = arg == "--keys" || arg == "--frames" || arg == "--shot" || arg == "--records" ||
                          arg == "--records-server" || arg == "--name";
        bool mustHaveText = arg == "--records" || arg == "--records-server" || arg == "--name";
        if (takesValue && (i + 1 >= argc || (mustHaveText && !argv[i + 1][0]))) {
            return Usage(arg + " needs a value: " + (arg == "--keys" ? "a FILE, or - for standard input"
                                                    : arg == "--frames" ? "a number of passes"
                                                    : arg == "--records" ? "a folder"
                                                    : arg == "--records-server" ? "a server's address"
                                                    : arg == "--name" ? "a player's name"
                                                                        : "K=FILE.png"));
        }
        if (arg == "--verify") return Usage("--verify FILE stands alone");
        if (arg == "--keys") {
            if (gReplay.keysPath)
                return Usage("--keys " + std::string(argv[i + 1]) + ": --keys was given already (" +
                             gReplay.keysPath + ")");
            gReplay.keysPath = argv[++i];
        } else if (arg == "--frames") {
            if (framesArg)
                return Usage("--frames " + std::string(argv[i + 1]) + ": --frames was given already (" +
                             framesArg + ")");
            framesArg = argv[++i];
            if (!ParseCount(framesArg, &gReplay.frames))
                return Usage("--frames " + std::string(framesArg) + ": not a whole number from 1 to 2147483647");
        } else if (arg == "--records") {
            if (gReplay.recordsFolder)
                return Usage("--records " + std::string(argv[i + 1]) + ": --records was given already (" +
                             gReplay.recordsFolder + ")");
            gReplay.recordsFolder = argv[++i];
        } else if (arg == "--records-server" || arg == "--name") {
            const char*& slot = arg == "--name" ? gReplay.playerName : gReplay.recordsServer;
            if (slot) return Usage(arg + " " + argv[i + 1] + ": " + arg + " was given already (" + slot + ")");
            slot = argv[++i];
        } else if (arg == "--share") {
            gReplay.share = true;
        } else if (arg == "--trace") {
            gReplay.trace = true;
        } else if (arg == "--shot") {
            const char* shotArg = argv[++i];
            const char* eq = std::strchr(shotArg, '=');
            long long pass;
            if (!eq || !eq[1] || !ParseCount(std::string(shotArg, eq).c_str(), &pass))
                return Usage("--shot " + std::string(shotArg) +
                             ": expected K=FILE.png, K a pass from 1 to 2147483647");
            auto known = gReplay.shots.find(pass);
            if (known != gReplay.shots.end())
                return Usage("--shot " + std::string(shotArg) + ": pass " + std::to_string(pass) +
                             " has a picture already (--shot " + known->second.arg + ")");
            gReplay.shots[pass] = Shot{shotArg, eq + 1};
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
                ReportWriteFailure("standard output", errno);
                return 1;
            }
            return 0;
        } else {
            return Usage("unknown argument: " + arg);
        }
    }
    if (!gReplay.keysPath && gReplay.frames == 0) return Usage("give --keys, --frames or both");
    if ((gReplay.recordsServer || gReplay.playerName || gReplay.share) && !gReplay.recordsFolder)
        return Usage("sharing needs --records DIR: what is shared is kept with the records");
    return -1;
}

// A shot after the last pass can never be taken. False when one is.
bool ShotsWithinRun(const char* lastPassIs) {
    for (const auto& [pass, shot] : gReplay.shots) {
        if (pass > gReplay.lastPass) {
            std::fprintf(stderr, "pluviota-replay: --shot %s: pass %lld comes after the last pass, %lld (%s)\n",
                         shot.arg.c_str(), pass, gReplay.lastPass, lastPassIs);
            return false;
        }
    }
    return true;
}

// Opens the key script and checks its first kCheckedScriptBytes, so that a
// malformed script of ordinary size runs nothing. Returns -1 when the run
// can go on, otherwise the exit code. Throws std::bad_alloc.
int OpenScriptOrThrow() {
    const char* path = gReplay.keysPath;
    bool fromStdin = std::strcmp(path, "-") == 0;
    errno = 0;
    std::FILE* f = fromStdin ? stdin : PlatformOpenFile(path, "rb");
    if (!f) {
        std::fprintf(stderr, "pluviota-replay: --keys %s: cannot open: %s\n", path, std::strerror(errno));
        return 2;
    }
    gReplay.keysFile = f;
    std::string head(kCheckedScriptBytes, '\0');
    errno = 0;
    size_t got = std::fread(&head[0], 1, head.size(), f);
    bool whole = got < head.size();
    if (!whole && !std::ferror(f)) {
        int next = std::fgetc(f);
        whole = next == EOF;
        if (!whole) std::ungetc(next, f);
    }
    if (std::ferror(f)) {
        std::fprintf(stderr, "pluviota-replay: --keys %s: cannot read: %s\n", path,
                     errno ? std::strerror(errno) : "read error");
        return 2;
    }
    head.resize(got);
    // Of a longer script, the lines that are whole within the head.
    size_t checked = got;
    if (!whole) {
        size_t feed = head.rfind('\n');
        if (feed != std::string::npos) checked = feed + 1;
    }
    KeyScriptReader check(head.data(), checked);
    KeyRun run;
    while (check.NextRun(&run)) {
    }
    if (check.Failed()) {
        std::fprintf(stderr, "pluviota-replay: %s: %s\n", path, check.Error().c_str());
        return 2;
    }
    gReplay.reader = std::make_unique<KeyScriptReader>(f, std::move(head));
    gReplay.cursor = std::make_unique<KeyScriptCursor>(gReplay.reader.get());
    bool any = gReplay.cursor->Covers(1);
    if (gReplay.reader->Failed()) {
        std::fprintf(stderr, "pluviota-replay: %s: %s\n", path, gReplay.reader->Error().c_str());
        return 2;
    }
    gReplay.scriptLengthKnown = whole || !any;
    if (gReplay.scriptLengthKnown && !gReplay.frames) {
        if (!any) return Usage("the key script covers no pass; give --frames");
        gReplay.lastPass = check.Passes();
        if (!ShotsWithinRun("the script's last")) return 2;
    }
    return -1;
}

// A script that cannot be held for want of memory is one that cannot be
// read.
int OpenScript() {
    try {
        return OpenScriptOrThrow();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "pluviota-replay: --keys %s: cannot read: %s\n", gReplay.keysPath, kOutOfMemory);
        return 2;
    }
}

// Shots the run never reached. When the game chose EXIT GAME first that is
// the game's doing and only noted; when a long script ran out first it is
// the same mistake as --shot past --frames.
void CheckShotsTaken(int passesDone) {
    if (gReplay.scriptFailed || gReplay.traceFailed) return;
    for (const auto& [pass, shot] : gReplay.shots) {
        if (shot.taken) continue;
        if (sceneMode == kSceneExit) {
            std::fprintf(stderr, "pluviota-replay: --shot %s: the game ended at pass %d (EXIT GAME); no picture\n",
                         shot.arg.c_str(), passesDone);
        } else {
            std::fprintf(stderr, "pluviota-replay: --shot %s: pass %lld comes after the last pass, %d (the script's last)\n",
                         shot.arg.c_str(), pass, passesDone);
            gReplay.scriptFailed = true;
        }
    }
}

int Run(int argc, char** argv) {
    int code = ParseArguments(argc, argv);
    if (code >= 0) return code;
    gReplay.lastPass = gReplay.frames ? gReplay.frames : kMaxScriptPasses;
    if (gReplay.frames && !ShotsWithinRun("--frames")) return 2;
    if (gReplay.keysPath) {
        code = OpenScript();
        if (code >= 0) return code;
    }
    if (gStopSignal) return 128 + gStopSignal;
    // Trace lines are gathered in traceHeld and written whole.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (gReplay.trace) {
        try {
            gReplay.traceLine.reserve(kTraceLineRoom);
            gReplay.traceHeld.reserve(kTraceChunk + kTraceLineRoom);
        } catch (const std::bad_alloc&) {
            ReportWriteFailure(kTraceOutput, kOutOfMemory);
            return 1;
        }
    }

    HeadlessConfig config;
    config.keySource = KeySource;
    config.passHook = PassHook;
    PlatformUseHeadless(config);
    GameOptions options;
    options.classic = gReplay.recordsFolder == nullptr;
    options.recordsFolder = gReplay.recordsFolder;
    options.recordsServer = gReplay.recordsServer;
    options.playerName = gReplay.playerName;
    if (gReplay.share) {
        options.shareEveryBest = true;
        options.shareWaitSeconds = 30;
    }
    code = GameMain(options);
    if (gReplay.trace) FinishTrace();
    if (gStopSignal) return 128 + gStopSignal;
    if (code != 0) return code;
    CheckShotsTaken(gPassesDone);
    if (gReplay.scriptFailed) return 2;
    return gReplay.outputFailed ? 1 : 0;
}

// --verify FILE: the replay's session run again, unseen.
int Verify(const char* path) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadPlayerFile(path, records::kMaxReplayBytes, &bytes, &why)) {
        std::fprintf(stderr, "pluviota-replay: --verify %s: cannot read: %s\n", path, why.c_str());
        return 2;
    }
    if (!StartVerifier()) return -1;
    ReplayCheck check = VerifyReplay(bytes);
    StopVerifier();
    if (check.verifiedFrames == 0 && !check.ok) {
        std::fprintf(stderr, "pluviota-replay: --verify %s: refused: %s\n", path, check.why.c_str());
        return 1;
    }
    std::printf("%s rain, %s: %u frames (%.2f s) verified; the file claims %u (%.2f s): %s\n",
                records::LevelName(check.level),
                check.ending == records::kRoundEnded ? "ended at its 50th miss" : "left through the pause menu",
                check.verifiedFrames, check.verifiedFrames / 60.0, check.claimedFrames, check.claimedFrames / 60.0,
                check.ok ? "it matches" : "it does not match");
    if (!check.ok) std::fprintf(stderr, "pluviota-replay: --verify %s: %s\n", path, check.why.c_str());
    if (std::fflush(stdout) != 0) return 1;
    return check.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    PlatformBinaryStandardStreams();
    if (argc >= 2 && std::strcmp(argv[1], "--verify") == 0) {
        if (argc != 3 || !argv[2][0]) {
            std::fprintf(stderr, "pluviota-replay: --verify takes one FILE and nothing else\n%s", kUsage);
            return 2;
        }
        return Verify(argv[2]);
    }
    InstallStopHandlers(true);
    StartWatchdog();
    int code = Run(argc, argv);
    StopWatchdog();
    if (gReplay.keysFile && gReplay.keysFile != stdin) std::fclose(gReplay.keysFile);
    return code;
}
