// SPDX-License-Identifier: MIT
// records_screen.cpp -- the records screen. It reads the records but never
// changes the game's course by them: what it offers is the same whatever
// is kept, so that a replay of a session plays the same anywhere.
#include "records_screen/records_screen.h"

#include <cstdio>

#include "input/input.h"
#include "platform/platform.h"
#include "records/records_file.h"
#include "records/store.h"
#include "scene/scene_mode.h"
#include "sharing/sharing.h"

constexpr Menu kRecordsMenuAtStart(30, 570, 300);
Menu recordsMenu = kRecordsMenuAtStart;
int recordsWatchItems[4] = {0, 0, 0, 0};
int recordsReturnItem = 0;

namespace {

RecordsRequest gRequest;
// The note and the frames it has left.
char gNote[96] = "";
int gNoteFrames = 0;
// How long a note stays.
constexpr int kNoteFrames = 240;

// Table columns and rows.
constexpr int kPanelLeft = 40, kPanelTop = 40, kPanelRight = 760;
constexpr int kNameX = 60, kBestX = 300, kDateX = 450, kPlayedX = 620;
// With sharing on, the columns close up for the server's answer.
constexpr int kSharedBestX = 270, kSharedDateX = 390, kSharedPlayedX = 530, kSharedX = 640;
constexpr int kRow = 34;

}  // namespace

void InitRecordsScene() {
    recordsMenu = kRecordsMenuAtStart;
    for (int& item : recordsWatchItems) item = 0;
    recordsReturnItem = 0;
    gRequest = RecordsRequest{};
    gNote[0] = 0;
    gNoteFrames = 0;
}

RecordsRequest TakeRecordsRequest() {
    RecordsRequest taken = gRequest;
    gRequest = RecordsRequest{};
    return taken;
}

void ShowRecordsNote(const std::string& text) {
    std::snprintf(gNote, sizeof gNote, "%s", text.c_str());
    gNoteFrames = kNoteFrames;
}

void BuildRecordsMenu() {
    for (int i = 0; i < records::kLevels; ++i) recordsWatchItems[i] = recordsMenu.AddItem(records::LevelTitle(i));
    recordsWatchItems[records::kLevels] = recordsMenu.AddItem("LAST ROUND");
    recordsReturnItem = recordsMenu.AddItem("RETURN TO TITLE");
}

int RunRecordsScene(int backdropImage) {
    recordsMenu.Update();
    int result = kSceneRecords;
    for (int slot = 0; slot < 4; ++slot)
        if (recordsMenu.Chosen(recordsWatchItems[slot])) gRequest.watchSlot = slot;
    // The right arrow on a level's row shares that level's best. Sharing
    // changes nothing the game plays: only the request is noted.
    if (recordsMenu.cursor < records::kLevels && recordsMenu.decideTimer < 0 && (KeyBits & kKeyRight) * pressTrigger != 0)
        gRequest.shareLevel = recordsMenu.cursor;
    if (recordsMenu.Chosen(recordsReturnItem)) {
        recordsMenu.cursor = 0;
        result = kSceneTitle;
    }
    DrawGraph(0, 0, backdropImage, 0);
    DrawRecordsTable();
    recordsMenu.Draw();
    return result;
}

void DrawRecordsTable() {
    const unsigned int white = GetColor(255, 255, 255);
    const bool sharing = SharingOn();
    const int bestX = sharing ? kSharedBestX : kBestX, dateX = sharing ? kSharedDateX : kDateX,
              playedX = sharing ? kSharedPlayedX : kPlayedX;
    const int rows = records::kLevels + 2 + (gNoteFrames > 0) + sharing;
    SetDrawBlendMode(DX_BLENDMODE_ALPHA, 150);
    DrawBox(kPanelLeft, kPanelTop, kPanelRight, kPanelTop + 20 + rows * kRow, GetColor(0, 0, 255), TRUE);
    SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
    int y = kPanelTop + 10;
    DrawString(kNameX, y, "RECORDS", white, 0);
    DrawString(bestX, y, "BEST", white, 0);
    DrawString(dateX, y, "DATE", white, 0);
    DrawString(playedX, y, "ROUNDS", white, 0);
    if (sharing) DrawString(kSharedX, y, "SHARED", white, 0);
    y += kRow + 6;
    for (int i = 0; i < records::kLevels; ++i, y += kRow) {
        const records::LevelRecord& r = playerRecords.level[i];
        DrawString(kNameX, y, records::LevelTitle(i), white, 0);
        if (r.bestFrames) {
            DrawFormatString(bestX, y, white, "%.2lf 秒", r.bestFrames / 60.0);
            DrawString(dateX, y, r.date, white, 0);
        } else {
            DrawString(bestX, y, "-", white, 0);
            DrawString(dateX, y, "-", white, 0);
        }
        DrawFormatString(playedX, y, white, "%u", r.played);
        if (sharing) DrawString(kSharedX, y, ShareLabel(i), white, 0);
    }
    if (!recordsKept) DrawString(kNameX, y, "NOT SAVED: NO PLACE FOR RECORDS", white, 0);
    if (gNoteFrames > 0) {
        DrawString(kNameX, y + kRow, gNote, GetColor(255, 230, 80), 0);
        gNoteFrames -= 1;
    }
    if (sharing) {
        // What the server said of the level under the cursor, else how to share.
        int level = recordsMenu.cursor < records::kLevels ? recordsMenu.cursor : -1;
        const char* detail = level >= 0 ? ShareDetail(level) : "";
        const int lineY = y + kRow * (1 + (gNoteFrames > 0));
        if (detail[0]) DrawString(kNameX, lineY, detail, GetColor(255, 230, 80), 0);
        else if (level >= 0) DrawString(kNameX, lineY, "->: SHARE", white, 0);
    }
}

void DrawReplayMark(int speed, bool atEnd) {
    SetDrawBlendMode(DX_BLENDMODE_ALPHA, 150);
    DrawBox(560, 10, 790, 70, GetColor(0, 0, 255), TRUE);
    SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
    unsigned int white = GetColor(255, 255, 255);
    if (speed > 1) DrawFormatString(580, 14, white, "REPLAY  x%d", speed);
    else DrawString(580, 14, "REPLAY", white, 0);
    DrawString(580, 40, atEnd ? "END - ENTER: BACK" : "ENTER: BACK  ->: FASTER", white, 0);
}
