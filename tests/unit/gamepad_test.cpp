// SPDX-License-Identifier: MIT
// gamepad_test.cpp -- game controllers drive the game as the five keys do:
// the D-pad and the left stick as arrows, A and Start as the decide key,
// through the same key buffer, plugged in and out while the game runs.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/backend/window_input.h"
#include "platform/platform.h"

namespace {

// One row of the mapping table: a pad state and the exact buffer value, 0 or 1, expected for each
// of the five keys.
struct PadCase {
    const char* name;
    plat::PadState pad;
    int up, down, left, right, decide;
};

// Takes the fields by position so a table row stays on one line; the 0 and 1 in the rows convert
// to bool. Negative y means the stick is pushed up.
plat::PadState Pad(bool up, bool down, bool left, bool right, bool a, bool start, int x, int y) {
    plat::PadState p;
    p.up = up;
    p.down = down;
    p.left = left;
    p.right = right;
    p.a = a;
    p.start = start;
    p.stickX = x;
    p.stickY = y;
    return p;
}

TEST(Gamepad, MapsDpadStickAndButtonsToTheFiveKeys) {
    // The dead zone itself counts as rest: kStickDeadZone gives no key, one more gives right. The
    // row at -32768 covers the lowest 16-bit axis value, whose negation does not fit in 16 bits.
    const PadCase cases[] = {
        {"nothing held", Pad(0, 0, 0, 0, 0, 0, 0, 0), 0, 0, 0, 0, 0},
        {"d-pad up", Pad(1, 0, 0, 0, 0, 0, 0, 0), 1, 0, 0, 0, 0},
        {"d-pad down and right", Pad(0, 1, 0, 1, 0, 0, 0, 0), 0, 1, 0, 1, 0},
        {"d-pad left", Pad(0, 0, 1, 0, 0, 0, 0, 0), 0, 0, 1, 0, 0},
        {"A decides", Pad(0, 0, 0, 0, 1, 0, 0, 0), 0, 0, 0, 0, 1},
        {"Start decides", Pad(0, 0, 0, 0, 0, 1, 0, 0), 0, 0, 0, 0, 1},
        {"stick right past the dead zone", Pad(0, 0, 0, 0, 0, 0, plat::kStickDeadZone + 1, 0), 0, 0, 0, 1, 0},
        {"stick right at the dead zone", Pad(0, 0, 0, 0, 0, 0, plat::kStickDeadZone, 0), 0, 0, 0, 0, 0},
        {"stick fully left", Pad(0, 0, 0, 0, 0, 0, -32768, 0), 0, 0, 1, 0, 0},
        {"stick up (negative y)", Pad(0, 0, 0, 0, 0, 0, 0, -30000), 1, 0, 0, 0, 0},
        {"stick down", Pad(0, 0, 0, 0, 0, 0, 0, 30000), 0, 1, 0, 0, 0},
        {"small drift does nothing", Pad(0, 0, 0, 0, 0, 0, 9000, -9000), 0, 0, 0, 0, 0},
    };
    for (const PadCase& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char keys[256];
        // Mapping leaves entries for unheld controls as they were, so the zeros expected below
        // have to come from here.
        std::memset(keys, 0, sizeof keys);
        plat::MapPadToKeys(c.pad, keys);
        EXPECT_EQ(keys[KEY_INPUT_UP], c.up);
        EXPECT_EQ(keys[KEY_INPUT_DOWN], c.down);
        EXPECT_EQ(keys[KEY_INPUT_LEFT], c.left);
        EXPECT_EQ(keys[KEY_INPUT_RIGHT], c.right);
        EXPECT_EQ(keys[KEY_INPUT_NUMPADENTER], c.decide);
        // The main Enter code stays the keyboard's own.
        EXPECT_EQ(keys[KEY_INPUT_RETURN], 0);
        // The entries are unsigned, so nothing cancels out: the sum over the other 251 codes is 0
        // only if each one is 0.
        int others = 0;
        for (int code = 0; code < 256; ++code)
            if (code != KEY_INPUT_UP && code != KEY_INPUT_DOWN && code != KEY_INPUT_LEFT && code != KEY_INPUT_RIGHT &&
                code != KEY_INPUT_NUMPADENTER)
                others += keys[code];
        EXPECT_EQ(others, 0);
    }
}

TEST(Gamepad, KeysHeldOnTheKeyboardStayHeld) {
    unsigned char keys[256];
    std::memset(keys, 0, sizeof keys);
    // An idle pad is mapped over a held key; a mapping that wrote 0 for released directions would
    // clear it.
    keys[KEY_INPUT_LEFT] = 1;
    plat::MapPadToKeys(Pad(0, 0, 0, 0, 0, 0, 0, 0), keys);
    EXPECT_EQ(keys[KEY_INPUT_LEFT], 1);
}

// Feeds every pending SDL event to the window input, as the frame loop does.
void Pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) plat::WindowInputEvent(e, nullptr);
}

TEST(Gamepad, ControllerPluggedInDrivesTheKeyBufferAndUnpluggedStops) {
    // Flags of 0 request no subsystem, so WindowInputInit runs before the virtual controller is
    // attached.
    ASSERT_EQ(SDL_Init(0), 0);
    plat::WindowInputInit();
    // A virtual controller arrives and leaves as a real one would, by events.
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                          SDL_CONTROLLER_BUTTON_MAX, 0);
    // GTEST_SKIP returns from the test, so this branch has to do its own shutdown first.
    if (index < 0 || !SDL_IsGameController(index)) {
        plat::WindowInputShutdown();
        SDL_Quit();
        GTEST_SKIP() << "no virtual game controller: " << SDL_GetError();
    }
    Pump();
    ASSERT_EQ(plat::OpenPadCount(), 1);
    // The device index is only a place in SDL's list, so it is turned into an instance ID. The
    // lookup finds opened joysticks only, so a non-null result also shows that the window input
    // opened this one.
    SDL_Joystick* stick = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
    ASSERT_NE(stick, nullptr);

    unsigned char keys[256];
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1);
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_START, 1);
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTX, -32000);
    // The virtual setters only store values; this update carries them to the controller state and
    // queues the events that Pump then delivers.
    SDL_GameControllerUpdate();
    Pump();
    // The buffer has no initial values, so the checks for 0 rely on ReadWindowKeys writing
    // released keys too.
    plat::ReadWindowKeys(keys);
    EXPECT_EQ(keys[KEY_INPUT_DOWN], 1);
    EXPECT_EQ(keys[KEY_INPUT_LEFT], 1);
    EXPECT_EQ(keys[KEY_INPUT_NUMPADENTER], 1);
    EXPECT_EQ(keys[KEY_INPUT_UP], 0);
    EXPECT_EQ(keys[KEY_INPUT_RIGHT], 0);

    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0);
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_START, 0);
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTX, 0);
    SDL_GameControllerUpdate();
    Pump();
    plat::ReadWindowKeys(keys);
    EXPECT_EQ(keys[KEY_INPUT_DOWN] + keys[KEY_INPUT_LEFT] + keys[KEY_INPUT_NUMPADENTER], 0);

    // Unplugged while held: the keys let go.
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_GameControllerUpdate();
    // A is never released here, so only the removal can clear the decide key.
    SDL_JoystickDetachVirtual(index);
    Pump();
    EXPECT_EQ(plat::OpenPadCount(), 0);
    plat::ReadWindowKeys(keys);
    EXPECT_EQ(keys[KEY_INPUT_NUMPADENTER], 0);

    plat::WindowInputShutdown();
    SDL_Quit();
}

}  // namespace
