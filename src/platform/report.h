// SPDX-License-Identifier: MIT
// report.h -- the platform layer's one-line messages on stderr and what the
// decoding libraries print meanwhile: every folder of the layer reports
// through these (report.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace plat {

// Writes one line to stderr, at most once per distinct key text.
void ReportOnce(const char* key, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ResetReports();
// Around a decoder call: what the libraries print meanwhile is kept from
// stderr (no other report is written in between) and returned by
// EndLibraryCapture as its first line, "" when they said nothing
// (sys::kOutOfMemory when there was no room to keep it).
void BeginLibraryCapture();
std::string EndLibraryCapture();
// Why a decoder failed, as the load's report gives it: sys::kOutOfMemory
// when the library says so or `need` bytes cannot be had now; else
// `damaged` and the library's complaint, or its error when it printed
// nothing. May throw std::bad_alloc while it builds the text.
std::string DecoderFailure(const std::string& complaint, const char* error, const char* damaged, size_t need);
// Whether a library's message says it ran out of memory, in any case.
bool SaysOutOfMemory(const char* text);

}  // namespace plat
