// paths.cpp -- where the game's relative asset paths are found on the host:
// the working directory first, then the installed data folder next to the
// program's own bin/ (so a moved install still works), then the program's
// own folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "internal.h"

#ifndef PLUVIOTA_DATA_FROM_PROGRAM
#define PLUVIOTA_DATA_FROM_PROGRAM "../share/pluviota"
#endif

namespace plat {
namespace {

constexpr char kAssetFolder[] = "素材";
char gBase[4300] = "";  // "" for the working directory, else "<dir>/"
bool gChosen = false;

bool HasAssetFolder(const char* dir) {
    char path[4400];
    std::snprintf(path, sizeof path, "%s%s", dir, kAssetFolder);
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Folder of the running program, with a trailing '/', or "" if unknown.
void ProgramFolder(char* out, size_t size) {
    out[0] = 0;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    exe[n] = 0;
    char* slash = std::strrchr(exe, '/');
    if (!slash) return;
    slash[1] = 0;
    std::snprintf(out, size, "%s", exe);
}

}  // namespace

void ChooseAssetBase() {
    gChosen = true;
    gBase[0] = 0;
    if (HasAssetFolder("")) return;
    char program[4096];
    ProgramFolder(program, sizeof program);
    char installed[4200];
    std::snprintf(installed, sizeof installed, "%s%s/", program, PLUVIOTA_DATA_FROM_PROGRAM);
    if (program[0] && HasAssetFolder(installed)) {
        std::snprintf(gBase, sizeof gBase, "%s", installed);
        return;
    }
    if (program[0] && HasAssetFolder(program)) {
        std::snprintf(gBase, sizeof gBase, "%s", program);
        return;
    }
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) std::snprintf(cwd, sizeof cwd, ".");
    std::fprintf(stderr, "pluviota: no %s folder found in %s, %s or %s; playing without pictures and sounds\n",
                 kAssetFolder, cwd, program[0] ? installed : "<install>/share/pluviota", program[0] ? program : "<program folder>");
}

void HostPath(const char* gamePath, char* out, int outSize) {
    if (!gChosen) ChooseAssetBase();
    // Absolute paths (the tests' fixtures) are taken as they are.
    int n = gamePath[0] == '/' ? 0 : std::snprintf(out, outSize, "%s", gBase);
    if (n >= outSize) n = outSize - 1;
    int i = 0;
    for (; gamePath[i] && n + i < outSize - 1; ++i) out[n + i] = gamePath[i] == '\\' ? '/' : gamePath[i];
    out[n + i] = 0;
}

}  // namespace plat
