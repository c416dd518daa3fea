// SPDX-License-Identifier: MIT
// records_screen.cpp -- the records screen. It reads the records but never
// changes the game's course by them: what it offers is the same whatever
// is kept, so that a replay of a session plays the same anywhere.
#include "records_screen/records_screen.h"

#include "input/input.h"
#include "records/store.h"
#include "scene/scene_mode.h"
#include "platform/platform.h"
#include "sharing/sharing.h"
#include "title/title.h"

constexpr Menu kRecordsMenuAtStart(30, 570, 300);
Menu recordsMenu = kRecordsMenuAtStart;
int recordsWatchItems[4] = {0, 0, 0, 0};
int recordsReturnItem = 0;
int recordsWatchRequest = -1;
int recordsShareRequest = -1;
char recordsNote[96] = "";
int recordsNoteFrames = 0;

namespace {

const char* const kLevelTitles[records::kLevels] = {"LIGHT RAIN", "HEAVY RAIN", "TORRENTIAL RAIN"};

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
    recordsWatchRequest = -1;
    recordsShareRequest = -1;
    recordsNote[0] = 0;
    recordsNoteFrames = 0;
}

void BuildRecordsMenu() {
    for (int i = 0; i < records::kLevels; ++i) recordsWatchItems[i] = recordsMenu.AddItem(kLevelTitles[i]);
    recordsWatchItems[records::kLevels] = recordsMenu.AddItem("LAST ROUND");
    recordsReturnItem = recordsMenu.AddItem("RETURN TO TITLE");
}

int RunRecordsScene() {
    recordsMenu.Update();
    int result = kSceneRecords;
    for (int slot = 0; slot < 4; ++slot)
        if (recordsMenu.Chosen(recordsWatchItems[slot])) recordsWatchRequest = slot;
    // The right arrow on a level's row shares that level's best. Sharing
    // changes nothing the game plays: only the request is noted.
    if (recordsMenu.cursor < records::kLevels && recordsMenu.decideTimer < 0 && (KeyBits & kKeyRight) * pressTrigger != 0)
        recordsShareRequest = recordsMenu.cursor;
    if (recordsMenu.Chosen(recordsReturnItem)) {
        recordsMenu.cursor = 0;
        result = kSceneTitle;
    }
    DrawGraph(0, 0, titleImage, 0);
    DrawRecordsTable();
    recordsMenu.Draw();
    return result;
}

void DrawRecordsTable() {
    const unsigned int white = GetColor(255, 255, 255);
    const bool sharing = SharingOn();
    const int bestX = sharing ? kSharedBestX : kBestX, dateX = sharing ? kSharedDateX : kDateX,
              playedX = sharing ? kSharedPlayedX : kPlayedX;
    const int rows = records::kLevels + 2 + (recordsNoteFrames > 0) + sharing;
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
        DrawString(kNameX, y, kLevelTitles[i], white, 0);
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
    if (recordsNoteFrames > 0) {
        DrawString(kNameX, y + kRow, recordsNote, GetColor(255, 230, 80), 0);
        recordsNoteFrames -= 1;
    }
    if (sharing) {
        // What the server said of the level under the cursor, else how to share.
        int level = recordsMenu.cursor < records::kLevels ? recordsMenu.cursor : -1;
        const char* detail = level >= 0 ? ShareDetail(level) : "";
        const int lineY = y + kRow * (1 + (recordsNoteFrames > 0));
        if (detail[0]) DrawString(kNameX, lineY, detail, GetColor(255, 230, 80), 0);
        else if (level >= 0) DrawString(kNameX, lineY, "->: SHARE", white, 0);
    }
}
