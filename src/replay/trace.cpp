// SPDX-License-Identifier: MIT
// trace.cpp -- the replay trace: the game's globals after a pass, as JSON.
#include "replay/trace.h"

#include <cmath>
#include <cstdio>

#include "frame/frame.h"
#include "game/game_scene.h"
#include "game/rain.h"
#include "input/input.h"
#include "platform/platform_control.h"
#include "records_screen/records_screen.h"
#include "title/title.h"

namespace {

// Whole values print without a fraction (600.0 becomes 600). The rest get 17 significant digits,
// enough to read back the same double, so 0.1 becomes 0.10000000000000001.
void AppendNumber(std::string* out, double v) {
    char text[40];
    // Below 1e15 a double holds each whole number exactly, so nothing is lost by dropping the
    // fraction.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) std::snprintf(text, sizeof text, "%.0f", v);
    else std::snprintf(text, sizeof text, "%.17g", v);
    *out += text;
}

void AppendInt(std::string* out, long long v) {
    // The longest value, -9223372036854775808, takes 20 characters and the terminator.
    char text[24];
    std::snprintf(text, sizeof text, "%lld", v);
    *out += text;
}

// Writes s quoted and escaped. s must not be null; bytes from 0x80 up pass through unchanged, so
// the output is UTF-8 only if s is.
void AppendString(std::string* out, const char* s) {
    *out += '"';
    for (; *s; ++s) {
        // Where char is signed, a byte from 0x80 up would be negative, pass the test below 0x20
        // and be escaped as a control character.
        unsigned char c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            *out += esc;
        } else {
            *out += static_cast<char>(c);
        }
    }
    *out += '"';
}

// The name goes out unescaped, so it must hold no quote or backslash.
void AppendMenu(std::string* out, const char* name, const Menu& menu) {
    *out += '"';
    *out += name;
    *out += "\":[";
    AppendInt(out, menu.cursor);
    *out += ',';
    AppendInt(out, menu.decideTimer);
    *out += ']';
}

}  // namespace

// Reads the globals as they stand at the call, so it has to run after the pass and before anything
// else changes them. *out is not cleared: successive calls build up one line per pass.
void AppendTraceLine(std::string* out, int pass, const char* const* sounds, int soundCount) {
    *out += "{\"pass\":";
    AppendInt(out, pass);
    *out += ",\"scene\":";
    AppendInt(out, sceneMode);
    *out += ",\"state\":";
    AppendInt(out, gameState);
    *out += ",\"keys\":";
    AppendInt(out, KeyBits);
    *out += ",\"trigger\":";
    AppendInt(out, pressTrigger);
    *out += ",\"titleLoading\":";
    *out += titleLoading ? "true" : "false";
    *out += ",\"titleStep\":";
    AppendInt(out, titleLoadStep);
    *out += ",\"gameStep\":";
    AppendInt(out, gameLoadStep);
    *out += ",\"difficulty\":";
    AppendInt(out, difficulty);
    *out += ",\"divisor\":";
    AppendInt(out, spawnDivisor);
    *out += ",\"frameCount\":";
    AppendInt(out, frameCount);
    *out += ",\"miss\":";
    AppendInt(out, missCount);
    *out += ",\"elapsed\":";
    AppendNumber(out, elapsedFrames);
    *out += ",\"bucket\":[";
    AppendNumber(out, bucket.x);
    *out += ',';
    AppendNumber(out, bucket.y);
    *out += ',';
    AppendNumber(out, bucket.vx);
    *out += "],\"drops\":[";
    // The index cannot decide the comma, because slot 0 may be inactive and skipped.
    bool first = true;
    for (int i = 0; i < kRaindropCount; ++i) {
        const GameObject& d = raindrops[i];
        if (!d.active) continue;
        if (!first) *out += ',';
        first = false;
        *out += '[';
        // The slot number identifies a drop from one line to the next: with only slots 2 and 5
        // active, the entries begin with 2 and 5.
        AppendInt(out, i);
        *out += ',';
        AppendNumber(out, d.x);
        *out += ',';
        AppendNumber(out, d.y);
        *out += ',';
        AppendNumber(out, d.vy);
        *out += ']';
    }
    *out += "],\"menus\":{";
    AppendMenu(out, "title", titleMenu);
    *out += ',';
    AppendMenu(out, "difficulty", difficultyMenu);
    *out += ',';
    AppendMenu(out, "pause", pauseMenu);
    *out += ',';
    AppendMenu(out, "result", resultMenu);
    // The game with records has a screen more, and replays to watch.
    if (!classicGame) {
        *out += ',';
        AppendMenu(out, "records", recordsMenu);
    }
    *out += '}';
    // In the classic game the key is absent, not false.
    if (!classicGame) {
        *out += ",\"watching\":";
        *out += Watching() ? "true" : "false";
    }
    *out += ",\"overlay\":";
    AppendString(out, PlatformOverlayText());
    *out += ",\"sounds\":[";
    for (int i = 0; i < soundCount; ++i) {
        if (i) *out += ',';
        AppendString(out, sounds[i]);
    }
    *out += "],\"live\":[";
    AppendInt(out, PlatformLiveGraphCount());
    *out += ',';
    AppendInt(out, PlatformLiveSoundCount());
    *out += "]}\n";
}
