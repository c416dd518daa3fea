// SPDX-License-Identifier: MIT
// input.h -- the five keys, sampled once a frame, with a press repeat every
// 60 frames of a hold.
#pragma once

constexpr int kKeyUp = 1;
constexpr int kKeyDown = 2;
constexpr int kKeyRight = 4;
constexpr int kKeyLeft = 8;
constexpr int kKeyDecide = 16;

// The five keys held at this frame's sampling, one bit each.
extern int KeyBits;
// 1 on the first frame of a press and on every 60th frame of a hold.
extern int pressTrigger;
// Frames the keys have been held (from 1), or negative while none is held;
// 0 only before the first sampling.
extern int repeatCount;

void SampleKeys();
// The same with the keys given (a replay's) in place of the keyboard's.
void TakeKeyBits(int bits);
// The five keys held now, as KeyBits has them, without taking them.
int ReadKeyBits();
// Back to the start: no key held, none sampled yet.
void ResetKeys();
