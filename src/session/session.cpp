// SPDX-License-Identifier: MIT
// session.cpp -- passes, the recording of a session, rounds kept, replays
// run again (checked, watched) and the session restored after watching.
#include "session/session.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "game/game_scene.h"
#include "game/rain.h"
#include "input/input.h"
#include "menu/menu.h"
#include "platform/platform.h"
#include "records/store.h"
#include "sharing/sharing.h"
#include "records_screen/records_screen.h"
#include "scene/scene_mode.h"
#include "title/title.h"

int sceneMode = kSceneTitle;
bool classicGame = true;

namespace {

using records::kLoadsPendingBit;

constexpr uint8_t kKeyMask = 31;
constexpr uint32_t kCheckEvery = records::kReplayCheckEvery;
constexpr int kMaxWatchSpeed = 8;

// The recording of the session that runs: room for the longest replay,
// taken once at start (the classic game takes none), so that recording
// never allocates.
std::unique_ptr<unsigned char[]> gRunBuffer;
uint32_t gCheckBuffer[records::kMaxReplayPasses / kCheckEvery];
records::ReplayRecorder gRecorder(nullptr, 0, gCheckBuffer, sizeof gCheckBuffer / sizeof gCheckBuffer[0]);

// Rounds of a session as its passes go by.
struct RoundTracker {
    uint32_t index = 0;  // rounds begun so far
    uint32_t startPass = 0;
    uint8_t level = 0;
    bool on = false;
    // Set on the one pass at which a round ends.
    bool ended = false;
    uint8_t ending = records::kRoundEnded;
    uint32_t frames = 0;

    // After pass `pass`, which ran `scene` from game state `stateBefore`.
    void Observe(int scene, int stateBefore, uint32_t pass) {
        ended = false;
        if (scene != kSceneGame) return;
        if (stateBefore == DifficultySelect && gameState == Ready) {
            ++index;
            startPass = pass;
            level = static_cast<uint8_t>(difficulty);
            on = true;
        } else if (on && ((stateBefore == Playing && gameState == Result) ||
                          (stateBefore == Paused && gameState == Leaving))) {
            ended = true;
            on = false;
            ending = gameState == Result ? records::kRoundEnded : records::kRoundLeft;
            frames = static_cast<uint32_t>(elapsedFrames);
        }
    }
};

uint32_t gPass = 0;  // passes of the live session
RoundTracker gLive;
// Keys still held from the watching that just ended (its Enter above all):
// the game does not see them until they are let go, so that the key that
// stopped a replay does not also choose on the screen it returns to.
int gHeldFromWatching = 0;

struct WatchState {
    bool active = false;
    bool exitAfter = false;
    records::Replay replay;
    // Reads the replay's keys on from where the last frame left off.
    std::unique_ptr<records::ReplayCursor> cursor;
    uint32_t pass = 0;  // the next pass to show
    int speed = 1;
    int heldKeys = 0;  // the watcher's own keys at the last frame
};
WatchState gWatch;

void LivePass();

void RunScene() {
    if (sceneMode == kSceneTitle) sceneMode = RunTitleScene();
    else if (sceneMode == kSceneGame) sceneMode = RunGameScene();
    else if (sceneMode == kSceneRecords) sceneMode = RunRecordsScene(titleImage);
}

// The best of a level before a round of it, for the result panel.
void ShowBestFor(int level) {
    resultBestFrames = static_cast<int>(playerRecords.level[level].bestFrames);
}

// One pass of a replay: its keys, and loading as the recording saw it.
void ReplayPass(uint8_t keys, uint32_t pass, RoundTracker* tracker) {
    clsDx();
    TakeKeyBits(keys & kKeyMask);
    PlatformSetLoadAnswer(keys & kLoadsPendingBit ? kLoadAnswerPending : kLoadAnswerDone);
    int scene = sceneMode, state = gameState;
    RunScene();
    PlatformSetLoadAnswer(kLoadAnswerLive);
    tracker->Observe(scene, state, pass);
    if (tracker->startPass == pass && tracker->on) ShowBestFor(tracker->level);
    // What the player asked of the records screen was the recording's
    // answer then; it is not asked again.
    TakeRecordsRequest();
}

// Back to the game's first pass, with nothing loaded.
void Restart() {
    PlatformReleaseAllAssets();
    ResetGameGlobals();
    // Replays are of the game with records: its title menu differs.
    classicGame = false;
    SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
    clsDx();
    SetUpGame();
}

// Runs a replay's passes 1 to lastPass unseen from a fresh start, its state
// checked every 600 passes. False with *why naming the first pass that
// goes astray. With course, the course of the last round begun is taken
// as it goes; it only reads the game's state.
bool RunUnseen(const records::Replay& replay, uint32_t lastPass, RoundTracker* tracker, std::string* why,
               CourseRecorder* course = nullptr) {
    Restart();
    *tracker = RoundTracker{};
    bool wasQuiet = PlatformQuiet();
    PlatformSetQuiet(true);
    records::ReplayCursor cursor(replay);
    bool ok = true;
    for (uint32_t pass = 1; pass <= lastPass; ++pass) {
        if (sceneMode == kSceneExit) {
            *why = "the game ended at pass " + std::to_string(pass - 1) + ", before the replay's end";
            ok = false;
            break;
        }
        ReplayPass(cursor.KeysAt(pass), pass, tracker);
        if (course) {
            if (tracker->on && tracker->startPass == pass) course->Begin(tracker->level);
            else if (tracker->on || tracker->ended) course->Pass();
        }
        if (pass % kCheckEvery == 0 && pass / kCheckEvery <= replay.checks.size() &&
            StateDigest() != replay.checks[pass / kCheckEvery - 1]) {
            *why = "goes astray at pass " + std::to_string(pass) + " (its check there does not match)";
            ok = false;
            break;
        }
    }
    PlatformSetQuiet(wasQuiet);
    return ok;
}

bool DecodeForPlay(const std::vector<uint8_t>& bytes, records::Replay* replay, std::string* why) {
    if (!records::DecodeReplay(bytes.data(), bytes.size(), replay, why)) return false;
    if (replay->header.simulationVersion != records::kSimulationVersion) {
        *why = "made by another version of the game (simulation " + std::to_string(replay->header.simulationVersion) +
               ", this game plays " + std::to_string(records::kSimulationVersion) + ")";
        return false;
    }
    return true;
}

// The session's own recording so far, as a replay.
bool LiveRecording(records::Replay* replay) {
    std::vector<unsigned char> bytes = gRecorder.Encode(records::ReplayHeader{});
    std::string why;
    return records::DecodeReplay(bytes.data(), bytes.size(), replay, &why);
}

// Puts the live session back where it was, by running its recording again.
void RestoreLiveSession() {
    records::Replay live;
    RoundTracker tracker;
    std::string why;
    if (!LiveRecording(&live) || !RunUnseen(live, gPass, &tracker, &why))
        PlatformSay("pluviota: the session could not be restored after watching: %s\n", why.c_str());
    if (gLive.on) ShowBestFor(gLive.level);
}

bool StartWatching(const std::vector<uint8_t>& bytes, const char* name, bool exitAfter, std::string* why) {
    records::Replay replay;
    if (!DecodeForPlay(bytes, &replay, why)) return false;
    ReplayCheck check = CheckReplay(bytes);
    if (!check.ok) {
        *why = check.why;
        return false;
    }
    (void)name;
    RoundTracker tracker;
    // Up to the pass before the round's first, unseen; it was checked whole.
    RunUnseen(replay, replay.header.roundStartPass - 1, &tracker, why);
    gWatch = WatchState{};
    gWatch.active = true;
    gWatch.exitAfter = exitAfter;
    gWatch.replay = std::move(replay);
    gWatch.cursor.reset(new records::ReplayCursor(gWatch.replay));
    gWatch.pass = gWatch.replay.header.roundStartPass;
    ShowBestFor(gWatch.replay.header.level);
    char keys[256];
    GetHitKeyStateAll(keys);
    gWatch.heldKeys = (keys[KEY_INPUT_LEFT] ? kKeyLeft : 0) | (keys[KEY_INPUT_RIGHT] ? kKeyRight : 0) |
                      (keys[KEY_INPUT_RETURN] || keys[KEY_INPUT_NUMPADENTER] ? kKeyDecide : 0);
    return true;
}

void StopWatching() {
    gWatch.active = false;
    gWatch.cursor.reset();
    gWatch.replay = records::Replay{};
    gHeldFromWatching = ReadKeyBits();
    if (gWatch.exitAfter) {
        sceneMode = kSceneExit;
        return;
    }
    RestoreLiveSession();
}

void WatchFrame() {
    char keys[256];
    GetHitKeyStateAll(keys);
    int held = (keys[KEY_INPUT_LEFT] ? kKeyLeft : 0) | (keys[KEY_INPUT_RIGHT] ? kKeyRight : 0) |
               (keys[KEY_INPUT_RETURN] || keys[KEY_INPUT_NUMPADENTER] ? kKeyDecide : 0);
    int pressed = held & ~gWatch.heldKeys;
    gWatch.heldKeys = held;
    if (pressed & kKeyDecide) {
        StopWatching();
        // The session's own next pass draws this frame.
        if (sceneMode != kSceneExit) LivePass();
        return;
    }
    if ((pressed & kKeyRight) && gWatch.speed < kMaxWatchSpeed) gWatch.speed *= 2;
    if ((pressed & kKeyLeft) && gWatch.speed > 1) gWatch.speed /= 2;
    const uint32_t last = gWatch.replay.header.sessionPasses;
    RoundTracker ignored;
    for (int i = 0; i < gWatch.speed; ++i) {
        bool seen = i + 1 == gWatch.speed || gWatch.pass >= last;
        PlatformSetQuiet(!seen);
        // Past its end the replay's last picture stays: the game idles
        // there without keys.
        uint8_t passKeys = gWatch.pass <= last ? gWatch.cursor->KeysAt(gWatch.pass) : 0;
        ReplayPass(passKeys, gWatch.pass, &ignored);
        if (gWatch.pass <= last) ++gWatch.pass;
        if (seen) break;
    }
    PlatformSetQuiet(false);
    DrawReplayMark(gWatch.speed, gWatch.pass > last);
}

void KeepRound() {
    records::ReplayHeader h;
    h.simulationVersion = records::kSimulationVersion;
    h.level = gLive.level;
    h.ending = gLive.ending;
    h.roundIndex = gLive.index;
    h.roundStartPass = gLive.startPass;
    h.claimedFrames = gLive.frames;
    std::vector<unsigned char> replay;
    if (!gRecorder.Full()) replay = gRecorder.Encode(h);
    if (StoreRound(h, replay) && !replay.empty()) SharingNewBest(h.level, h.claimedFrames, replay);
}

void WatchKept(int slot) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!LoadKeptReplay(slot, &bytes, &why)) {
        ShowRecordsNote(why == "none yet" ? "NO REPLAY YET" : "CANNOT READ THE REPLAY");
        if (why != "none yet") PlatformSay("pluviota: cannot read %s: %s\n", KeptReplayName(slot), why.c_str());
        return;
    }
    if (!WatchReplayFile(bytes, KeptReplayName(slot), false, &why)) ShowRecordsNote("REPLAY REFUSED: " + why);
}

void LivePass() {
    clsDx();
    int held = ReadKeyBits();
    gHeldFromWatching &= held;
    TakeKeyBits(held & ~gHeldFromWatching);
    uint8_t keys = static_cast<uint8_t>(KeyBits & kKeyMask);
    PlatformTakeLoadsSeenPending();
    int scene = sceneMode, state = gameState;
    RunScene();
    if (classicGame) return;
    if (PlatformTakeLoadsSeenPending()) keys |= kLoadsPendingBit;
    ++gPass;
    gRecorder.AddPass(keys);
    if (gPass % kCheckEvery == 0) gRecorder.AddCheck(StateDigest());
    gLive.Observe(scene, state, gPass);
    if (gLive.on && gLive.startPass == gPass) ShowBestFor(gLive.level);
    if (gLive.ended) KeepRound();
    RecordsRequest request = TakeRecordsRequest();
    if (request.watchSlot >= 0) WatchKept(request.watchSlot);
    if (request.shareLevel >= 0) {
        std::string why;
        if (!ShareBest(request.shareLevel, &why)) ShowRecordsNote(why);
    }
}

}  // namespace

void ResetGameGlobals() {
    ResetKeys();
    InitMenuSounds();
    InitRain();
    InitTitleScene();
    InitGameScene();
    InitRecordsScene();
    sceneMode = kSceneTitle;
    classicGame = true;
}

void SetUpGame() {
    BuildPauseMenu();
    BuildDifficultyAndResultMenus();
    gameState = Loading;
    gameLoadStep = 0;
    titleOffersRecords = !classicGame;
    BuildTitleMenu();
    if (!classicGame) BuildRecordsMenu();
    LoadMenuSounds();
}

void ResetSession() {
    gPass = 0;
    gLive = RoundTracker{};
    gRecorder.Reset();
    gWatch = WatchState{};
    gHeldFromWatching = 0;
}

void PrepareRecording() {
    if (!gRunBuffer) gRunBuffer.reset(new (std::nothrow) unsigned char[records::kMaxReplayBytes]);
    if (!gRunBuffer)
        PlatformSay("pluviota: no memory to record the session: its rounds are kept without replays\n");
    gRecorder = records::ReplayRecorder(gRunBuffer.get(), gRunBuffer ? records::kMaxReplayBytes : 0, gCheckBuffer,
                                        sizeof gCheckBuffer / sizeof gCheckBuffer[0]);
}

void RunFrame() {
    if (gWatch.active) WatchFrame();
    else LivePass();
}

bool Watching() { return gWatch.active; }

bool ReplayPlayable(const std::vector<uint8_t>& bytes, std::string* why) {
    records::Replay replay;
    return DecodeForPlay(bytes, &replay, why);
}

bool WatchReplayFile(const std::vector<uint8_t>& bytes, const char* name, bool exitAfter, std::string* whyOut) {
    std::string why;
    bool ok = false;
    if (!exitAfter && gRecorder.Full()) {
        // The session could not be put back afterwards.
        why = "this session is too long to watch replays";
    } else if (StartWatching(bytes, name, exitAfter, &why)) {
        ok = true;
    } else if (!exitAfter) {
        // Checking it ran the game: the session goes on where it was.
        RestoreLiveSession();
    }
    if (!ok) PlatformSay("pluviota: replay %s refused: %s\n", name, why.c_str());
    if (whyOut) *whyOut = ok ? std::string() : why;
    return ok;
}

ReplayCheck CheckReplay(const std::vector<uint8_t>& bytes) {
    ReplayCheck out;
    records::Replay replay;
    if (!DecodeForPlay(bytes, &replay, &out.why)) return out;
    const records::ReplayHeader& h = replay.header;
    out.level = h.level;
    out.ending = h.ending;
    out.claimedFrames = h.claimedFrames;
    RoundTracker tracker;
    CourseRecorder course;
    PlatformSetSkipDecoding(true);
    bool ran = RunUnseen(replay, h.sessionPasses, &tracker, &out.why, &course);
    PlatformSetSkipDecoding(false);
    if (!ran) return out;
    if (!tracker.ended) {
        out.why = tracker.on ? "its round has not ended at its last pass, " + std::to_string(h.sessionPasses)
                             : "no round ends at its last pass, " + std::to_string(h.sessionPasses);
        return out;
    }
    out.verifiedFrames = tracker.frames;
    if (tracker.index != h.roundIndex || tracker.startPass != h.roundStartPass || tracker.level != h.level ||
        tracker.ending != h.ending) {
        out.why = "its round is not the one it names (round " + std::to_string(tracker.index) + " of " +
                  records::LevelName(tracker.level) + " rain, begun at pass " + std::to_string(tracker.startPass) + ")";
        return out;
    }
    if (tracker.frames != h.claimedFrames) {
        out.why = "the round lasted " + std::to_string(tracker.frames) + " frames, not the " +
                  std::to_string(h.claimedFrames) + " it claims";
        return out;
    }
    out.course = course.Finish();
    out.ok = true;
    return out;
}
