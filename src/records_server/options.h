// SPDX-License-Identifier: MIT
// options.h -- pluviota-records' command line: one table of its options,
// from which both the reading of a command line and the usage text come,
// so that no option is read and left out of the usage, or the other way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "records_server/database.h"
#include "records_server/front_end.h"
#include "records_server/proxy.h"
#include "records_server/workers.h"

namespace rserver {

// Everything the command line sets, at the defaults the program runs with
// but for the number of workers, which main sets from the machine's cores.
struct ServerOptions {
    FrontOptions front;
    PoolOptions pool;
    PlayerLimits players;
    std::string data;      // --data DIR
    std::string database;  // --database URL
    std::string check;     // --check FILE
    double repeat = 1;     // --repeat N
    bool worker = false;       // --worker: workers alone
    bool workerChild = false;  // --worker-child: one worker, as a pool starts it
    bool help = false;         // --help: print the usage, nothing else
};

// What an option's value is and how it is read.
enum class OptionKind {
    Flag,       // no value
    Help,       // no value; the rest of the command line is not read
    Folder,     // a path, not empty
    File,       // a path
    Url,        // postgresql:// or postgres://
    HostPort,   // HOST:PORT, the port 1 to 65535, the host possibly empty
    Proxies,    // ADDR[/BITS][,ADDR[/BITS]...]
    Number,     // from low to high, either included; cut to a whole number for a whole field
};

// Where the usage text shows an option.
enum class OptionShown {
    Synopsis,  // named in the usage's first lines only
    Limit,     // a line of its own under "limits", its default in brackets
    Closing,   // a paragraph of its own after the limits
    Hidden,    // not at all: --help itself, and what a pool passes to its workers
};

struct HostPortField {
    std::string* host;
    int* port;
};
using OptionField =
    std::variant<bool*, double*, int*, int64_t*, size_t*, std::string*, std::vector<AddressRange>*, HostPortField>;

struct Option {
    const char* name;   // "--max-upload"
    const char* value;  // its value in the usage: "BYTES"
    OptionKind kind;
    double low, high;   // a Number's range
    OptionField (*field)(ServerOptions& options);  // where its value is kept
    const char* takes;  // after "NAME takes " when its value is wrong
    OptionShown shown;
    const char* help;   // its words in the usage, lines split by '\n'
    const char* shownDefault;  // its default in the usage, when not its field's
};

const std::vector<Option>& OptionTable();

// Reads the command line into *out, which holds the defaults before. False
// with *why, one line, on an unknown option or a wrong or missing value.
bool ParseOptions(int argc, const char* const* argv, ServerOptions* out, std::string* why);

// The usage text, every option's default in brackets.
std::string UsageText();

}  // namespace rserver
