// SPDX-License-Identifier: MIT
// menu.h -- the vertical text menu shared by the title, difficulty, pause and
// result screens, and the two menu sounds.
#pragma once

struct Menu {
    static constexpr int kMaxItems = 10;
    static constexpr int kItemBytes = 50;
    // Frames from the decide press to the decision.
    static constexpr int kDecideFrames = 30;

    double x;
    double y;  // top of the first row; the box grows upwards from the y given
    double width;
    double height;
    int itemCount;
    int cursor;
    char items[kMaxItems][kItemBytes];
    int decideTimer;  // negative idle, 30 on the decide press, 0 on the decision

    constexpr Menu(double x_, double y_, double width_)
        : x(x_), y(y_), width(width_), height(0), itemCount(0), cursor(0), items{}, decideTimer(-1) {}

    // Appends an item and returns its id; -1 once the menu is full.
    int AddItem(const char* text);
    void Update();
    void Draw() const;
    // True on the one frame on which the item with this id is decided.
    bool Chosen(int item) const { return cursor == item && decideTimer == 0; }
};

extern int decideSound;
extern int cursorSound;

void LoadMenuSounds();
// Back to the start: no menu sound loaded.
void InitMenuSounds();
