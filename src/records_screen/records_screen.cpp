// SPDX-License-Identifier: MIT
// records_screen.cpp -- the records screen. It reads the records but never
// changes the game's course by them: what it offers is the same whatever
// is kept, so that a replay of a session plays the same anywhere.
#include "records_screen/records_screen.h"

#include "records/store.h"
#include "scene/scene_mode.h"
#include "platform/platform.h"
#include "title/title.h"

constexpr Menu kRecordsMenuAtStart(30, 570, 300);
Menu recordsMenu = kRecordsMenuAtStart;
int recordsWatchItems[4] = {0, 0, 0, 0};
int recordsReturnItem = 0;
int recordsWatchRequest = -1;
char recordsNote[96] = "";
int recordsNoteFrames = 0;

namespace {

const char* const kLevelTitles[records::kLevels] = {"LIGHT RAIN", "HEAVY RAIN", "TORRENTIAL RAIN"};

// Table columns and rows.
constexpr int kPanelLeft = 40, kPanelTop = 40, kPanelRight = 760;
constexpr int kNameX = 60, kBestX = 300, kDateX = 450, kPlayedX = 620;
constexpr int kRow = 34;

}  // namespace

void InitRecordsScene() {
    recordsMenu = kRecordsMenuAtStart;
    for (int& item : recordsWatchItems) item = 0;
    recordsReturnItem = 0;
    recordsWatchRequest = -1;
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
    const int rows = records::kLevels + 2 + (recordsNoteFrames > 0);
    SetDrawBlendMode(DX_BLENDMODE_ALPHA, 150);
    DrawBox(kPanelLeft, kPanelTop, kPanelRight, kPanelTop + 20 + rows * kRow, GetColor(0, 0, 255), TRUE);
    SetDrawBlendMode(DX_BLENDMODE_NOBLEND, 0);
    int y = kPanelTop + 10;
    DrawString(kNameX, y, "RECORDS", white, 0);
    DrawString(kBestX, y, "BEST", white, 0);
    DrawString(kDateX, y, "DATE", white, 0);
    DrawString(kPlayedX, y, "ROUNDS", white, 0);
    y += kRow + 6;
    for (int i = 0; i < records::kLevels; ++i, y += kRow) {
        const records::LevelRecord& r = playerRecords.level[i];
        DrawString(kNameX, y, kLevelTitles[i], white, 0);
        if (r.bestFrames) {
            DrawFormatString(kBestX, y, white, "%.2lf 秒", r.bestFrames / 60.0);
            DrawString(kDateX, y, r.date, white, 0);
        } else {
            DrawString(kBestX, y, "-", white, 0);
            DrawString(kDateX, y, "-", white, 0);
        }
        DrawFormatString(kPlayedX, y, white, "%u", r.played);
    }
    if (!recordsKept) DrawString(kNameX, y, "NOT SAVED: NO PLACE FOR RECORDS", white, 0);
    if (recordsNoteFrames > 0) {
        DrawString(kNameX, y + kRow, recordsNote, GetColor(255, 230, 80), 0);
        recordsNoteFrames -= 1;
    }
}
