// SPDX-License-Identifier: MIT
// paths.cpp -- where the game's relative asset paths are found on this
// machine. The game reads its own assets first: those installed beside it
// (found from the program's own location, so a moved install still works),
// those of the source tree it was built from, and only then the working
// folder, which may be anybody's (a shared /tmp). The replay driver and the
// tests ask for the working folder first: their fixtures live there.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/assets/assets.h"
#include "platform/platform_control.h"
#include "platform/sys/sys.h"

#ifndef PLUVIOTA_DATA_FROM_PROGRAM
#define PLUVIOTA_DATA_FROM_PROGRAM "../share/pluviota"
#endif

namespace plat {
namespace {

constexpr char kAssetFolder[] = "素材";
PlatformAssetSearch gSearch = PlatformAssetSearch::kInstalledFirst;
std::string gBase;  // "" for the working folder, else "<folder>/"
bool gChosen = false;
// A load still decoding when its session ended may look up a path while
// the next session sets its search: the three above are read and written
// under this lock only.
std::mutex gPathLock;

bool HasAssetFolder(const std::string& dir) { return sys::IsFolder(dir + kAssetFolder); }

std::string WithSeparator(std::string dir) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace

void ChooseAssetBase() {
    gChosen = true;
    gBase.clear();
    std::string program = sys::ProgramFolder();
    std::vector<std::string> places;  // "" is the working folder
    // Asked for by name: taken as it is.
    const char* asked = std::getenv("PLUVIOTA_ASSETS");
    if (asked && *asked) places.push_back(WithSeparator(asked));
    if (gSearch == PlatformAssetSearch::kWorkingFolderFirst) places.push_back("");
    if (!program.empty()) {
        places.push_back(program + PLUVIOTA_DATA_FROM_PROGRAM + "/");
        places.push_back(program);
#if defined(PLUVIOTA_BUILD_DIR) && defined(PLUVIOTA_SOURCE_DIR)
        // The game run from its build folder plays the source tree's assets.
        if (gSearch == PlatformAssetSearch::kInstalledFirst && program == WithSeparator(PLUVIOTA_BUILD_DIR))
            places.push_back(WithSeparator(PLUVIOTA_SOURCE_DIR));
#endif
    }
    if (gSearch == PlatformAssetSearch::kInstalledFirst) places.push_back("");
    for (const std::string& place : places) {
        if (HasAssetFolder(place)) {
            gBase = place;
            return;
        }
    }
    std::string where;
    for (const std::string& place : places)
        where += (where.empty() ? "" : ", ") + (place.empty() ? sys::WorkingFolder() : place);
    std::fprintf(stderr, "pluviota: no %s folder found in %s; playing without pictures and sounds\n", kAssetFolder,
                 where.c_str());
}

std::string HostPath(const char* gamePath) {
    std::lock_guard<std::mutex> lock(gPathLock);
    if (!gChosen) ChooseAssetBase();
    // Absolute paths (the tests' fixtures) are taken as they are.
    std::string out = sys::IsAbsolutePath(gamePath) ? "" : gBase;
    for (const char* p = gamePath; *p; ++p) out += *p == '\\' ? '/' : *p;
    return out;
}

}  // namespace plat

void PlatformSetAssetSearch(PlatformAssetSearch search) {
    std::lock_guard<std::mutex> lock(plat::gPathLock);
    plat::gSearch = search;
    plat::gChosen = false;
}
