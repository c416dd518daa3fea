// SPDX-License-Identifier: MIT
// slots.h -- the handle scheme shared by pictures and sounds: fixed
// slots, handles that carry a slot's generation and kind, and the lock under
// which slots change hands between the frame loop and the loading worker.
#pragma once

#include <atomic>
#include <mutex>
#include <type_traits>

namespace plat {

enum SlotState { kFree, kPending, kReady, kFailed, kCancelled };

constexpr int kPathBytes = 512;

// Slot states changing hands, the job queue and the sound cache.
extern std::mutex gAssetLock;

// A handle is slot + 1 in bits 0-11, the slot's generation in bits 12-25,
// and bit 26 set for a sound, so that a sound handle given to DeleteGraph
// (or a picture handle to PlaySoundMem) is refused instead of reaching a
// slot of the other kind that happens to carry the same numbers. A released
// handle never reaches what later takes its slot.
constexpr int kSoundHandleBit = 1 << 26;

template <bool kSound>
int EncodeHandle(int slot, int generation) {
    return (kSound ? kSoundHandleBit : 0) | ((generation & 0x3FFF) << 12) | (slot + 1);
}

// The slot a handle names, or null when the handle is of the other kind,
// out of range, free, or of an earlier generation.
template <bool kSound, typename Slot, int N>
Slot* DecodeHandle(Slot (&slots)[N], int handle) {
    if (handle <= 0 || (handle & ~0x7FFFFFF) != 0 || (handle & kSoundHandleBit) != (kSound ? kSoundHandleBit : 0))
        return nullptr;
    int slot = (handle & 0xFFF) - 1;
    if (slot < 0 || slot >= N) return nullptr;
    Slot& s = slots[slot];
    if (s.state.load(std::memory_order_acquire) == kFree || (s.generation & 0x3FFF) != ((handle >> 12) & 0x3FFF))
        return nullptr;
    return &s;
}

// Takes the first free slot and moves it to a new generation; -1 when all
// are taken. Called with gAssetLock held.
template <typename Slot, int N>
int TakeSlot(Slot (&slots)[N]) {
    for (int i = 0; i < N; ++i) {
        if (slots[i].state.load() == kFree) {
            slots[i].generation = (slots[i].generation + 1) & 0x3FFF;
            if (slots[i].generation == 0) slots[i].generation = 1;
            return i;
        }
    }
    return -1;
}

// The game's path with '/' between folders, as it is kept and reported.
void GamePath(const char* in, char out[kPathBytes]);

// Background loading (queue.cpp). Enqueue is called with gAssetLock
// held; the job runs on the worker, or on the frame loop's thread between
// passes where there is no worker.
enum class JobKind { kPicture, kSound };
void Enqueue(JobKind kind, int slot);
bool AsyncLoading();
// Between AssetsInit and AssetsShutdown.
bool AssetsRunning();
void ReportLoadFailure(const char* path, const char* reason);

// What the queue calls to do a job, outside the lock (pictures.cpp,
// sounds.cpp): the result is published under the lock unless *quit is set
// by then, when it is thrown away. And to drop a job never started, with the
// lock held.
void LoadPictureSlot(int slot, const bool* quit);
void LoadSoundSlot(int slot, const bool* quit);
// Where the loads run on the frame loop's thread, a sound is decoded a step
// at a time instead: true once its load is over and published.
bool StepSoundSlot(int slot);
void DropPictureSlot(int slot);
void DropSoundSlot(int slot);

// PlatformSetSkipDecoding: loads give empty pictures and silent sounds.
bool SkipDecoding();
// Delete every picture / every sound, as DeleteGraph / DeleteSoundMem would.
void ReleaseAllPictures();
void ReleaseAllSounds();

// Releases everything still held (pictures.cpp, sounds.cpp).
void PicturesShutdown();
void SoundsInit(bool audioOpen);
void SoundsShutdown();

}  // namespace plat
