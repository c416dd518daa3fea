// replay_main.cpp -- pluviota-replay: the whole game on the headless backend,
// its keys from a script, as fast as the machine allows; optionally a JSON
// trace of every pass and pictures of chosen passes. Our demos.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "frame/frame.h"
#include "platform/platform.h"
#include "platform/platform_control.h"
#include "replay/key_script.h"
#include "replay/trace.h"

namespace {

const char kUsage[] =
    "usage: pluviota-replay [--keys FILE] [--frames N] [--trace] [--shot K=FILE.png]...\n"
    "  --keys FILE   key script, one \"COUNT KEYS\" a line (KEYS: - or letters from UDRLE); - reads stdin\n"
    "  --frames N    stop after pass N (default: the passes the script covers)\n"
    "  --trace       one JSON line of the game's state for every pass that ran a scene\n"
    "  --shot K=F    save the picture pass K drew as the PNG file F\n";

struct Replay {
    KeyScript script;
    long long lastPass = 0;
    bool trace = false;
    std::map<long long, std::string> shots;
    bool shotFailed = false;
    std::string line;
};

Replay gReplay;

int Usage(const char* problem) {
    if (problem) std::fprintf(stderr, "pluviota-replay: %s\n", problem);
    std::fputs(kUsage, stderr);
    return 2;
}

bool ReadAll(const char* path, std::string* out) {
    FILE* f = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
    if (!f) return false;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
    bool ok = !std::ferror(f);
    if (f != stdin) std::fclose(f);
    return ok;
}

bool ParseCount(const char* text, long long* out) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (errno || !end || *end || end == text || v < 1 || v > kMaxScriptPasses) return false;
    *out = v;
    return true;
}

void KeySource(int pass, unsigned char keys[256], void*) {
    uint8_t bits = gReplay.script.KeysAt(pass);
    keys[KEY_INPUT_UP] = (bits & kScriptUp) != 0;
    keys[KEY_INPUT_DOWN] = (bits & kScriptDown) != 0;
    keys[KEY_INPUT_RIGHT] = (bits & kScriptRight) != 0;
    keys[KEY_INPUT_LEFT] = (bits & kScriptLeft) != 0;
    // The main Enter key reports both codes, as in the window.
    keys[KEY_INPUT_RETURN] = (bits & kScriptEnter) != 0;
    keys[KEY_INPUT_NUMPADENTER] = (bits & kScriptEnter) != 0;
}

void PassHook(int pass, void*) {
    const char* sounds[64];
    int soundCount = PlatformTakeSoundStarts(sounds, 64);
    if (gReplay.trace) {
        gReplay.line.clear();
        AppendTraceLine(&gReplay.line, pass, sounds, soundCount);
        std::fwrite(gReplay.line.data(), 1, gReplay.line.size(), stdout);
    }
    auto shot = gReplay.shots.find(pass);
    if (shot != gReplay.shots.end() && !PlatformSaveBackBufferPng(shot->second.c_str())) {
        std::fprintf(stderr, "pluviota-replay: cannot write %s\n", shot->second.c_str());
        gReplay.shotFailed = true;
    }
    if (pass >= gReplay.lastPass) PlatformRequestClose();
}

}  // namespace

int main(int argc, char** argv) {
    const char* keysPath = nullptr;
    long long frames = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--keys") == 0 && i + 1 < argc) {
            keysPath = argv[++i];
        } else if (std::strcmp(arg, "--frames") == 0 && i + 1 < argc) {
            if (!ParseCount(argv[++i], &frames)) return Usage("--frames takes a whole number from 1");
        } else if (std::strcmp(arg, "--trace") == 0) {
            gReplay.trace = true;
        } else if (std::strcmp(arg, "--shot") == 0 && i + 1 < argc) {
            const char* shotArg = argv[++i];
            const char* eq = std::strchr(shotArg, '=');
            long long pass;
            if (!eq || !eq[1] || !ParseCount(std::string(shotArg, eq).c_str(), &pass))
                return Usage("--shot takes K=FILE.png");
            gReplay.shots[pass] = eq + 1;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            return Usage((std::string("unknown argument: ") + arg).c_str());
        }
    }
    if (!keysPath && frames == 0) return Usage("give --keys, --frames or both");
    if (keysPath) {
        std::string text;
        if (!ReadAll(keysPath, &text)) {
            std::fprintf(stderr, "pluviota-replay: cannot read %s\n", keysPath);
            return 2;
        }
        std::string error;
        if (!ParseKeyScript(text.data(), text.size(), &gReplay.script, &error)) {
            std::fprintf(stderr, "pluviota-replay: %s: %s\n", keysPath, error.c_str());
            return 2;
        }
    }
    gReplay.lastPass = frames ? frames : gReplay.script.passes;
    if (gReplay.lastPass < 1) return Usage("the key script covers no pass; give --frames");
    static char outBuffer[1 << 16];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);

    HeadlessConfig config;
    config.keySource = KeySource;
    config.passHook = PassHook;
    PlatformUseHeadless(config);
    int code = GameMain();
    std::fflush(stdout);
    if (gReplay.shotFailed && code == 0) code = 1;
    return code;
}
