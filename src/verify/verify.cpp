// SPDX-License-Identifier: MIT
// verify.cpp -- the headless start and stop around CheckReplay.
#include "verify/verify.h"

#include "frame/frame.h"
#include "platform/platform.h"
#include "platform/platform_control.h"

bool StartVerifier() {
    PlatformUseHeadless(HeadlessConfig{});
    InitGame();
    return DxLib_Init() != -1;
}

ReplayCheck VerifyReplay(const std::vector<uint8_t>& bytes) { return CheckReplay(bytes); }

void StopVerifier() { DxLib_End(); }
