// SPDX-License-Identifier: MIT
// sealed_text.h -- a text file's input with its check line made right, for
// the fuzz targets of the files that end in one (records, sharing).
#pragma once

#include <string>

#include "records/records_file.h"

// The check line stops almost every change the fuzzer makes; a player's
// editor can write a right one. So every input is tried with its check
// made right as well: the text before its last check line (CR LF read as
// LF, as the readers read it), then the check of that.
inline std::string Sealed(const std::string& text) {
    size_t at = text.rfind("\ncheck ");
    std::string body = at == std::string::npos ? text : text.substr(0, at + 1);
    if (body.empty() || body.back() != '\n') body += '\n';
    std::string lf;
    for (size_t i = 0; i < body.size(); ++i)
        if (!(body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n')) lf += body[i];
    return body + records::CheckLine(lf);
}
