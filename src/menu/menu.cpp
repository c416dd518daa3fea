// SPDX-License-Identifier: MIT
// menu.cpp -- menu items, cursor movement, the 30-frame decide countdown and
// the menu's drawing.
#include "menu/menu.h"

#include <cstring>

#include "input/input.h"
#include "platform/platform.h"

int decideSound = 0;
int cursorSound = 0;

namespace {

// Length of text cut to at most max bytes without splitting a UTF-8 character.
int FitUtf8(const char* text, int max) {
    int length = static_cast<int>(std::strlen(text));
    if (length <= max) return length;
    length = max;
    // Step back over continuation bytes to the start of the cut character.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return length;
}

}  // namespace

int Menu::AddItem(const char* text) {
    if (itemCount >= kMaxItems) return -1;
    int length = FitUtf8(text, kItemBytes - 1);
    std::memcpy(items[itemCount], text, length);
    items[itemCount][length] = 0;
    y -= 30;
    itemCount += 1;
    height += 30;
    return itemCount - 1;
}

void Menu::Update() {
    // An idle timer only needs to stay negative; the floor keeps it there.
    if (decideTimer > -1000000) decideTimer -= 1;
    if (itemCount <= 0 || decideTimer >= 0) return;
    if ((KeyBits & kKeyDown) * pressTrigger != 0) {
        cursor += 1;
        PlaySoundMem(cursorSound, DX_PLAYTYPE_BACK, TRUE);
    } else if ((KeyBits & kKeyUp) * pressTrigger != 0) {
        cursor += itemCount - 1;
        PlaySoundMem(cursorSound, DX_PLAYTYPE_BACK, TRUE);
    } else if ((KeyBits & kKeyDecide) * pressTrigger != 0) {
        decideTimer = kDecideFrames;
        PlaySoundMem(decideSound, DX_PLAYTYPE_BACK, TRUE);
    }
    cursor %= itemCount;
}

void Menu::Draw() const {
    SetDrawBlendMode(DX_BLENDMODE_ALPHA, 150);
    DrawBox(static_cast<int>(x), static_cast<int>(y - 10.0), static_cast<int>(x + width), static_cast<int>(y + height),
            GetColor(0, 0, 255), TRUE);
    SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
    for (int i = 0; i < itemCount; ++i) {
        int top = static_cast<int>(y + static_cast<double>(30 * i));
        DrawString(static_cast<int>(x + 30), top, items[i], GetColor(255, 255, 255), 0);
        if (i == cursor && (decideTimer <= 0 || decideTimer % 5 == 0))
            DrawString(static_cast<int>(x), top, "⇒", GetColor(255, 255, 255), 0);
    }
}

void InitMenuSounds() {
    decideSound = 0;
    cursorSound = 0;
}

void LoadMenuSounds() {
    decideSound = LoadSoundMem("素材\\ボタン\\決定、ボタン押下4.mp3", 3, -1);
    cursorSound = LoadSoundMem("素材\\ボタン\\カーソル移動1.mp3", 3, -1);
    ChangeVolumeSoundMem(255, decideSound);
    ChangeVolumeSoundMem(255, cursorSound);
}
