// SPDX-License-Identifier: MIT
// page_files.h -- the game's page served under /play/ from its folder
// (--page): no spelling of a path leaves the folder.
#pragma once

#include <string>

#include "records_server/request.h"

namespace rserver {

// GET /play/REST: the file at `rest` (the decoded path after /play/) in
// `folder`, with its type; a folder is sent to its own path ending in a
// slash (`path`, the path as received), and served as its index.html.
void PageFile(const std::string& folder, const std::string& rest, const std::string& path, Response* res);

// The URL of the first font file of the game's page, if it ships one, for
// the records page to show names in the game's own letters.
std::string PageFont(const std::string& folder);

}  // namespace rserver
