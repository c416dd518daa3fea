// SPDX-License-Identifier: MIT
// loads.cpp -- the load path every kind of asset shares: a slot taken and
// named by a handle, the file decoded at once or queued for the background,
// the result published into the slot (or thrown away when the slot was
// deleted meanwhile), and the handles deleted. What differs between
// pictures and sounds is behind their AssetKind.
#include <cstring>
#include <string>

#include "platform/assets/kinds.h"
#include "platform/report.h"

namespace plat {

namespace {

// The game's path with '/' between folders, as it is kept and reported.
void GamePath(const char* in, char out[kPathBytes]) {
    int i = 0;
    for (; in[i] && i < kPathBytes - 1; ++i) out[i] = in[i] == '\\' ? '/' : in[i];
    out[i] = 0;
}

// Takes the first free slot and moves it to a new generation; -1 when all
// are taken. Called with gAssetLock held.
int TakeSlot(const AssetKind& kind) {
    for (int i = 0; i < kind.slotCount; ++i) {
        AssetSlot& s = kind.slot(i);
        if (s.state.load() == kFree) {
            s.generation = (s.generation + 1) & 0x3FFF;
            if (s.generation == 0) s.generation = 1;
            return i;
        }
    }
    return -1;
}

}  // namespace

int EncodeHandle(const AssetKind& kind, int slot, int generation) {
    return kind.handleBit | ((generation & 0x3FFF) << 12) | (slot + 1);
}

int SlotOf(const AssetKind& kind, int handle) {
    if (handle <= 0 || (handle & ~0x7FFFFFF) != 0 || (handle & kSoundHandleBit) != kind.handleBit) return -1;
    int slot = (handle & 0xFFF) - 1;
    if (slot < 0 || slot >= kind.slotCount) return -1;
    AssetSlot& s = kind.slot(slot);
    if (s.state.load(std::memory_order_acquire) == kFree || (s.generation & 0x3FFF) != ((handle >> 12) & 0x3FFF))
        return -1;
    return slot;
}

void ReportLoadFailure(const char* path, const char* reason) {
    ReportOnce(path, "pluviota: cannot load %s: %s\n", path, reason);
}

void Publish(const AssetKind& kind, int slot, bool ok, const Decoded& d) {
    AssetSlot& s = kind.slot(slot);
    if (s.state.load() == kCancelled) {
        kind.drop(d);
        s.state.store(kFree, std::memory_order_release);
        return;
    }
    kind.fill(slot, d);
    s.state.store(ok ? kReady : kFailed, std::memory_order_release);
}

int RequestLoad(const AssetKind& kind, const char* path, void (*setUp)(int slot, int arg), int arg) {
    std::unique_lock<std::mutex> lock(gAssetLock);
    int index = TakeSlot(kind);
    if (index < 0) {
        ReportOnce(kind.fullKey, "%s", kind.fullMessage);
        return -1;
    }
    AssetSlot& s = kind.slot(index);
    GamePath(path, s.path);
    setUp(index, arg);
    s.state.store(kPending);
    int handle = EncodeHandle(kind, index, s.generation);
    if (SkipDecoding()) {
        Publish(kind, index, true, Decoded{});
        return handle;
    }
    if (AsyncLoading()) {
        Enqueue(kind, index);
        return handle;
    }
    lock.unlock();
    Decoded d;
    std::string reason;
    bool ok = kind.decode(s.path, &d, &reason);
    lock.lock();
    if (!ok) {
        ReportLoadFailure(s.path, reason.c_str());
        s.state.store(kFree);
        return -1;
    }
    Publish(kind, index, true, d);
    return handle;
}

void RunLoad(const AssetKind& kind, int slot, const bool* quit) {
    char path[kPathBytes];
    {
        std::lock_guard<std::mutex> lock(gAssetLock);
        std::memcpy(path, kind.slot(slot).path, kPathBytes);
    }
    Decoded d;
    std::string reason;
    bool ok = kind.decode(path, &d, &reason);
    std::lock_guard<std::mutex> lock(gAssetLock);
    if (*quit) {
        kind.abandon(d);
        return;
    }
    Publish(kind, slot, ok, d);
    if (!ok) ReportLoadFailure(path, reason.c_str());
}

int DeleteAsset(const AssetKind& kind, int handle) {
    std::lock_guard<std::mutex> lock(gAssetLock);
    int slot = SlotOf(kind, handle);
    if (slot < 0) return -1;
    AssetSlot& s = kind.slot(slot);
    if (s.state.load() == kCancelled) return -1;
    if (s.state.load() == kPending) s.state.store(kCancelled);
    else kind.release(slot, handle);
    return 0;
}

void ReleaseAll(const AssetKind& kind) {
    for (int i = 0; i < kind.slotCount; ++i) {
        AssetSlot& s = kind.slot(i);
        if (s.state.load() == kFree) continue;
        DeleteAsset(kind, EncodeHandle(kind, i, s.generation));
    }
}

int LiveCount(const AssetKind& kind) {
    int n = 0;
    for (int i = 0; i < kind.slotCount; ++i) {
        int st = kind.slot(i).state.load();
        n += st == kReady || st == kPending;
    }
    return n;
}

}  // namespace plat
