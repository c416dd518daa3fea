// SPDX-License-Identifier: MIT
// page_files.cpp -- the game's page folder: a path judged segment by
// segment, then the file sent as it is, with its type.
#include "records_server/page_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <utility>

#include "records_server/answers.h"

namespace rserver {
namespace {

// By the name's extension, in any case; anything else is bytes.
const char* ContentType(const std::string& name) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {"html", "text/html"},
        {"htm", "text/html"},
        {"css", "text/css"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"wasm", "application/wasm"},
        {"webmanifest", "application/manifest+json"},
        {"txt", "text/plain"},
        {"xml", "application/xml"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"bmp", "image/bmp"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"mp3", "audio/mpeg"},
        {"ogg", "audio/ogg"},
        {"wav", "audio/wav"},
    };
    size_t dot = name.rfind('.');
    size_t slash = name.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        std::string ext = name.substr(dot + 1);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const auto& t : kTypes)
            if (ext == t.first) return t.second;
    }
    return "application/octet-stream";
}

}  // namespace

// A file of the game's page. The path is refused when any spelling of it
// could leave the folder: a NUL, a backslash, a "." or ".." segment, however
// encoded. Hidden files (a segment that starts with a dot) are never served.
void PageFile(const std::string& folder, const std::string& rest, const std::string& path, Response* res) {
    if (rest.find('\0') != std::string::npos || rest.find('\\') != std::string::npos)
        return Error(res, 400, "bad request");
    std::string relative;
    size_t at = 0;
    while (at <= rest.size()) {
        size_t slash = rest.find('/', at);
        if (slash == std::string::npos) slash = rest.size();
        const std::string segment = rest.substr(at, slash - at);
        at = slash + 1;
        if (segment == "." || segment == "..") return Error(res, 400, "bad request");
        if (segment.empty()) continue;
        if (segment[0] == '.') return Error(res, 404, "not found");
        relative += "/" + segment;
    }
    if (rest.empty() || rest.back() == '/') relative += "/index.html";
    const std::string file = folder + relative;
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return Error(res, 404, "not found");
    auto opened = std::make_unique<OpenFile>(fd, 0);
    struct stat st {};
    if (fstat(fd, &st) != 0) return Error(res, 404, "not found");
    if (S_ISDIR(st.st_mode)) {
        res->status = 301;
        res->Set("Location", path + "/");
        return;
    }
    if (!S_ISREG(st.st_mode)) return Error(res, 404, "not found");
    res->status = 200;
    res->Set("Content-Type", ContentType(relative));
    res->file = std::make_unique<OpenFile>(opened->Take(), static_cast<uint64_t>(st.st_size));
}

std::string PageFont(const std::string& folder) {
    if (folder.empty()) return "";
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        auto ext = it->path().extension().string();
        if (ext == ".ttf" || ext == ".woff2" || ext == ".woff" || ext == ".otf")
            return "/play/" + std::filesystem::relative(it->path(), folder, ec).generic_string();
    }
    return "";
}

}  // namespace rserver
