// SPDX-License-Identifier: MIT
// kinds.h -- what a kind of asset (pictures, sounds) gives the asset side,
// and the load path every kind shares (loads.cpp): fixed slots, handles
// that carry a slot's generation and kind, the lock under which slots change
// hands between the frame loop and the loading worker, and the table of
// functions through which the queue and the load path reach a kind.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace plat {

enum SlotState { kFree, kPending, kReady, kFailed, kCancelled };

constexpr int kPathBytes = 512;

// Slot states changing hands, the job queue and the sound cache.
extern std::mutex gAssetLock;

// What every slot of every kind holds; a kind's slot adds its own data.
struct AssetSlot {
    std::atomic<int> state{kFree};
    int generation = 0;
    char path[kPathBytes];  // the game's path, with '/' between folders
};

// What a decoding made, held by its load until it is published into the
// slot or thrown away. Only the kind that made it reads it.
struct Decoded {
    void* data = nullptr;       // a picture's pixels; a sound's Mix_Chunk
    int width = 0, height = 0;  // a picture's
    bool opaque = false;        // a picture's: every alpha is 255
    int cacheEntry = -1;        // a sound's entry in the sound cache, or -1 when it owns its chunk
};

// A kind of asset as the queue and the load path see it. Each kind fills
// one (kPictureKind, kSoundKind); nothing of the asset side names a kind.
struct AssetKind {
    // Slot `index`, 0 <= index < slotCount.
    AssetSlot& (*slot)(int index);
    int slotCount;
    // Set in the handles of this kind (kSoundHandleBit or 0).
    int handleBit;
    // The report when every slot is taken: its key and its line.
    const char* fullKey;
    const char* fullMessage;
    // Reads, checks and decodes a file (a game path) into *out. Runs on
    // either thread, without gAssetLock. False with *reason when it cannot.
    bool (*decode)(const char* path, Decoded* out, std::string* reason);
    // Puts a decoding into its slot, with gAssetLock held.
    void (*fill)(int slot, const Decoded& d);
    // Frees a decoding whose slot was deleted while it loaded, with
    // gAssetLock held.
    void (*drop)(const Decoded& d);
    // Frees what a decoding owns that finished after the asset side ended:
    // only its own memory, as what it shares is gone or going.
    void (*abandon)(const Decoded& d);
    // Frees what a ready or failed slot holds (DeleteGraph, DeleteSoundMem),
    // with gAssetLock held; `handle` is the slot's handle.
    void (*release)(int slot, int handle);
    // Where the loads run on the frame loop's thread: one step of the
    // slot's load, true once it is over and published. Null where a load is
    // one step (RunLoad).
    bool (*step)(int slot);
    // A load dropped before it ended: whatever the kind keeps for it goes.
    // With gAssetLock held; may be null.
    void (*forget)(int slot);
    // Releases everything still held, once no load runs any more.
    void (*shutdown)();
};

// A handle is slot + 1 in bits 0-11, the slot's generation in bits 12-25,
// and bit 26 set for a sound, so that a sound handle given to DeleteGraph
// (or a picture handle to PlaySoundMem) is refused instead of reaching a
// slot of the other kind that happens to carry the same numbers. A released
// handle never reaches what later takes its slot.
constexpr int kSoundHandleBit = 1 << 26;

int EncodeHandle(const AssetKind& kind, int slot, int generation);
// The slot a handle names, or -1 when the handle is of another kind, out
// of range, free, or of an earlier generation.
int SlotOf(const AssetKind& kind, int handle);

// The load path, the same for every kind (loads.cpp).
//
// Takes a slot for the file at path and loads it: at once, or in the
// background where the game asked for that (SetUseASyncLoadFlag); setUp
// readies the kind's own part of the slot, with gAssetLock held, given
// arg. The handle, or -1 when the load failed at once or no slot was free.
int RequestLoad(const AssetKind& kind, const char* path, void (*setUp)(int slot, int arg), int arg);
// Runs a load requested in the background to its end, outside the lock:
// the result is published under the lock unless *quit is set by then, when
// it is thrown away.
void RunLoad(const AssetKind& kind, int slot, const bool* quit);
// Puts a decoding into its slot, ready when ok, else failed; a slot deleted
// while it loaded is freed instead. With gAssetLock held.
void Publish(const AssetKind& kind, int slot, bool ok, const Decoded& d);
// DeleteGraph, DeleteSoundMem: 0, or -1 for a handle that names nothing.
int DeleteAsset(const AssetKind& kind, int handle);
// Deletes every asset of the kind, as DeleteAsset would each.
void ReleaseAll(const AssetKind& kind);
// Slots ready or loading.
int LiveCount(const AssetKind& kind);
void ReportLoadFailure(const char* path, const char* reason);

// The queue (queue.cpp). Enqueue is called with gAssetLock held; the job
// runs on the worker, or on the frame loop's thread between passes where
// there is no worker.
void Enqueue(const AssetKind& kind, int slot);
bool AsyncLoading();
// Between AssetsInit and AssetsShutdown.
bool AssetsRunning();
// PlatformSetSkipDecoding: loads give empty pictures and silent sounds.
bool SkipDecoding();

}  // namespace plat
