// SPDX-License-Identifier: MIT
// storage.h -- the player's data folder, where records and replays are
// kept, and files the player hands the game (a replay to watch). Game code
// reaches files only through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Opens the data folder: `folder` when given, else the one the environment
// variable PLUVIOTA_DATA names, else the system's own place for the user's
// data; it is made, private to the user, when missing. False with *why:
// the game then keeps its records for this run only.
bool StorageOpen(const char* folder, std::string* why);
// Writes what is still waiting to be saved first.
void StorageClose();
bool StorageIsOpen();
// The folder as the system names it, for messages and the manual.
const std::string& StorageFolder();

enum StorageReadResult { kStorageRead, kStorageMissing, kStorageFailed };
// Reads the file `name` of the data folder whole. kStorageMissing when
// nothing has that name; kStorageFailed with *why for anything else that
// cannot be read (a folder in its place, larger than maxBytes, no memory).
StorageReadResult StorageRead(const char* name, size_t maxBytes, std::vector<uint8_t>* bytes, std::string* why);
// Puts bytes in the file `name` so that nothing saved before can be lost:
// a crash, a kill or a full disk at any moment leaves the old file or the
// new one whole, and the old one is kept as StorageBackupName(name).
bool StorageWrite(const char* name, const void* bytes, size_t size, std::string* why);
// A file to save, and what a message calls it ("the records").
struct StorageFile {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string what;
};
// Writes the files as StorageWrite does, one after the other, behind the
// game's back: a save never holds up a pass (flushing a file to disk can
// take longer than a frame). Saves are written in the order they were
// asked for; where there are no threads, at once. What could not be
// written is told in one line: `line`, then "; WHAT: WHY" for each file
// that failed (after `failed`, what failed already, in the same form),
// then `lineEnd`.
void StorageSaveLater(std::vector<StorageFile> files, std::string failed, std::string line, std::string lineEnd);
// Waits until every save asked for is written (or has failed).
void StorageFlush();
std::string StorageBackupName(const char* name);
// Moves a file the game cannot use out of the way, to name.damaged (or
// name.damaged-2, -3, ...), so that it is neither read again nor written
// over; *aside is its new name.
bool StorageSetAside(const char* name, std::string* aside, std::string* why);

// Reads a file the player named (a replay to watch), at most maxBytes.
bool ReadPlayerFile(const char* path, size_t maxBytes, std::vector<uint8_t>* bytes, std::string* why);

// Fills bytes with the system's cryptographic randomness (the player's own
// secret is made from it). False when the system gives none.
bool StorageRandomBytes(void* bytes, size_t size);

// Today's date in UTC as YYYY-MM-DD. SOURCE_DATE_EPOCH, when set, stands in
// for the clock, so that runs of the replay driver draw the same pictures.
void StorageToday(char out[11]);
