// SPDX-License-Identifier: MIT
// input.cpp -- key sampling and the press repeat shared by the five keys.
#include "input/input.h"

#include "platform/platform.h"

int KeyBits = 0;
int pressTrigger = 0;
int repeatCount = 0;

void ResetKeys() {
    KeyBits = 0;
    pressTrigger = 0;
    repeatCount = 0;
}

void SampleKeys() { TakeKeyBits(ReadKeyBits()); }

int ReadKeyBits() {
    char keys[256];
    GetHitKeyStateAll(keys);
    return keys[KEY_INPUT_UP] * kKeyUp + keys[KEY_INPUT_DOWN] * kKeyDown + keys[KEY_INPUT_RIGHT] * kKeyRight +
           keys[KEY_INPUT_LEFT] * kKeyLeft + keys[KEY_INPUT_NUMPADENTER] * kKeyDecide;
}

void TakeKeyBits(int bits) {
    KeyBits = bits;
    pressTrigger = 0;
    if (KeyBits > 0) {
        if (repeatCount < 0) {
            pressTrigger = 1;
            repeatCount = 1;
        } else {
            // Long before overflow the count goes from a multiple of 60 back
            // to 1, so the repeat keeps its rhythm however long the hold lasts.
            repeatCount = repeatCount >= 2147483580 ? 1 : repeatCount + 1;
            if (repeatCount % 60 == 0) pressTrigger = 1;
        }
    } else if (repeatCount > 0) {
        repeatCount = -1;
    } else if (repeatCount > -1000000) {
        // Only the sign matters while no key is held; the floor keeps the
        // count from wrapping round to positive.
        repeatCount = repeatCount - 1;
    }
}
