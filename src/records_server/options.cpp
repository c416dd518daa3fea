// SPDX-License-Identifier: MIT
// options.cpp -- the table of pluviota-records' options, the command line
// read by it and the usage text written from it.
#include "records_server/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace rserver {
namespace {

// The lines above the table's own: the program's ways of running, which
// name the options they take.
const char kSynopsis[] =
    "usage: pluviota-records --data DIR [--listen HOST:PORT] [--page DIR] [--workers N] [limits]\n"
    "       pluviota-records --database URL [--listen HOST:PORT] ...  the same on PostgreSQL\n"
    "       pluviota-records --worker (--data DIR | --database URL) [--workers N]\n"
    "                                                 workers alone, on the same database\n"
    "       pluviota-records --check FILE [--repeat N] check a replay as a worker does\n";

// A limit's name and value take this much of its line before its words.
constexpr size_t kLimitColumn = 25;

// Makes a function that returns a pointer to the member within whichever ServerOptions it is
// given. One row can thus write the caller's options in Read and read a fresh object's default in
// DefaultText. It captures nothing and the object must outlive the pointer.
#define FIELD(member) [](ServerOptions& o) -> OptionField { return &o.member; }

using K = OptionKind;
using S = OptionShown;

// One row serves parsing, error messages and usage text, so an option is added here alone, besides
// its member. Low and high bound a Number, and the port of a HostPort. The kind must agree with
// the field's type, or std::get throws in Read. A Limit or Closing row needs a value word and help
// text, as UsageText reads both without a test for null. It also needs a default in words when its
// field is not a number, or when the program sets it at run time, as main does for the workers.
const std::vector<Option> kOptions = {
    // The ways of running, named in the synopsis.
    {"--data", "DIR", K::Folder, 0, 0, FIELD(data), "a folder", S::Synopsis, nullptr, nullptr},
    {"--database", "URL", K::Url, 0, 0, FIELD(database), "a URL: postgresql://...", S::Synopsis, nullptr, nullptr},
    {"--listen", "HOST:PORT", K::HostPort, 1, 65535,
     [](ServerOptions& o) -> OptionField { return HostPortField{&o.front.host, &o.front.port}; }, "HOST:PORT",
     S::Synopsis, nullptr, nullptr},
    {"--page", "DIR", K::Folder, 0, 0, FIELD(front.page), "a folder", S::Synopsis, nullptr, nullptr},
    {"--worker", nullptr, K::Flag, 0, 0, FIELD(worker), nullptr, S::Synopsis, nullptr, nullptr},
    {"--check", "FILE", K::File, 0, 0, FIELD(check), "a replay file", S::Synopsis, nullptr, nullptr},
    {"--repeat", "N", K::Number, 1, 1e6, FIELD(repeat), "a number", S::Synopsis, nullptr, nullptr},
    {"--worker-child", nullptr, K::Flag, 0, 0, FIELD(workerChild), nullptr, S::Hidden, nullptr, nullptr},
    {"--help", nullptr, K::Help, 0, 0, FIELD(help), nullptr, S::Hidden, nullptr, nullptr},
    {"-h", nullptr, K::Help, 0, 0, FIELD(help), nullptr, S::Hidden, nullptr, nullptr},

    // The limits, in the usage's order.
    {"--max-upload", "BYTES", K::Number, 64, 4u << 20, FIELD(front.maxUpload), "64 to 4194304 bytes", S::Limit,
     "largest replay upload", nullptr},
    {"--rate-address", "N", K::Number, 1, 1e7, FIELD(front.addressPerMinute), "a number", S::Limit,
     "requests a minute from one address", nullptr},
    {"--rate-player", "N", K::Number, 1, 1e7, FIELD(front.playerPerMinute), "a number", S::Limit,
     "rounds a minute from one player (its secret), spent only\n"
     "by a post whose secret owns the name, or a free name",
     nullptr},
    {"--rate-failures", "N", K::Number, 1, 1e7, FIELD(front.failuresPerMinute), "a number", S::Limit,
     "posts refused for their secret or their name's owner, a\n"
     "minute from one address, before it is refused all posts",
     nullptr},
    {"--address-uploads", "N", K::Number, 1, 1e9, FIELD(front.addressUploadsPerDay), "a number", S::Limit,
     "rounds one address may post in a day", nullptr},
    {"--address-bytes", "BYTES", K::Number, 64, 1e15, FIELD(front.addressBytesPerDay), "bytes", S::Limit,
     "bytes of rounds one address may post in a day", nullptr},
    {"--upload-memory", "BYTES", K::Number, 64, 1e15, FIELD(front.uploadMemory), "bytes", S::Limit,
     "bytes of uploads received at once, from everyone", nullptr},
    {"--max-queued", "N", K::Number, 1, 1e9, FIELD(front.maxQueued), "a number", S::Limit,
     "rounds waiting for their check", nullptr},
    {"--player-queued", "N", K::Number, 1, 1e9, FIELD(players.queued), "a number", S::Limit,
     "rounds of one player (one secret) waiting for their check", nullptr},
    {"--player-rounds-day", "N", K::Number, 1, 1e9, FIELD(players.roundsPerDay), "a number", S::Limit,
     "rounds one player may post in 24 hours", nullptr},
    {"--player-bytes-day", "BYTES", K::Number, 64, 1e15, FIELD(players.bytesPerDay), "a number of bytes", S::Limit,
     "replay bytes one player may post in 24 hours", nullptr},
    {"--header-timeout", "SECONDS", K::Number, 0.1, 3600, FIELD(front.headerSeconds), "seconds", S::Limit,
     "to send a request's headers", nullptr},
    {"--request-timeout", "SECONDS", K::Number, 0.1, 3600, FIELD(front.requestSeconds), "seconds", S::Limit,
     "to send a whole request", nullptr},
    {"--idle-timeout", "SECONDS", K::Number, 1, 3600, FIELD(front.idleSeconds), "1 to 3600 seconds", S::Limit,
     "a connection with nothing sent either way", nullptr},
    {"--threads", "N", K::Number, 1, 1024, FIELD(front.threads), "1 to 1024", S::Limit,
     "event loop threads serving every connection", nullptr},
    {"--max-connections", "N", K::Number, 1, 1e6, FIELD(front.maxConnections), "1 to 1000000", S::Limit,
     "connections open at once", nullptr},
    {"--connections-per-address", "N", K::Number, 1, 1e6, FIELD(front.connectionsPerAddress), "1 to 1000000",
     S::Limit,
     "connections open at once from one address (IPv6: its\n"
     "/64), but for the trusted proxies",
     nullptr},
    {"--connection-memory", "BYTES", K::Number, 4096, 1 << 24, FIELD(front.connectionMemory),
     "4096 to 16777216 bytes", S::Limit,
     "a connection's buffer, which its request line and headers\n"
     "must fit (else 431)",
     nullptr},
    {"--trust-proxy", "ADDR[,ADDR...]", K::Proxies, 0, 0, FIELD(front.trustedProxies),
     "ADDR[/BITS][,ADDR[/BITS]...]", S::Limit,
     "reverse proxies (addresses or CIDR ranges) whose\n"
     "X-Forwarded-For names the client for the rate limits",
     "none"},
    {"--job-min-seconds", "S", K::Number, 0, 86400, FIELD(pool.lease.minSeconds), "seconds", S::Limit,
     "every check's time limit is at least this", nullptr},
    {"--job-passes-per-second", "N", K::Number, 1, 1e12, FIELD(pool.lease.passesPerSecond), "a number", S::Limit,
     "plus one second for each N passes of the replay", nullptr},
    {"--lease-margin", "SECONDS", K::Number, 0, 86400, FIELD(pool.lease.marginSeconds), "seconds", S::Limit,
     "a job comes back this long after its time limit when its\n"
     "worker vanished",
     nullptr},
    {"--lease-expiries", "N", K::Number, 0, 1000, FIELD(pool.lease.maxExpiries), "0 to 1000", S::Limit,
     "held for the operator when its lease ran out more than N times", nullptr},
    {"--job-tries", "N", K::Number, 1, 1000, FIELD(pool.retries.maxOutside), "1 to 1000", S::Limit,
     "held for the operator when its worker was stopped from outside\n"
     "(killed, out of memory) N times",
     nullptr},
    {"--retry-wait", "SECONDS", K::Number, 0, 3600, FIELD(pool.retries.backoffSeconds), "seconds", S::Limit,
     "before a job stopped from outside is tried again, doubled for\n"
     "each further stop",
     nullptr},
    {"--worker-silence", "SECONDS", K::Number, 1, 86400, FIELD(pool.silenceSeconds), "1 to 86400 seconds",
     S::Limit,
     "a worker that says nothing this long (stopped, hung) is killed\n"
     "and replaced, its job tried again",
     nullptr},

    // Both ways of running workers take it: a paragraph of its own.
    {"--workers", "N", K::Number, 0, 256, FIELD(pool.workers), "0 to 256", S::Closing,
     "worker processes of a front end (0: it only accepts rounds),\n"
     "or of --worker",
     "the number of cores"},
};

#undef FIELD

// Takes the text only when all of it is a number within low and high, both included; "10x" is
// refused because end stops at the "x". *out is left alone on failure.
bool Number(const char* text, double low, double high, double* out) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    // An empty text needs its own test, since end then already points at the closing zero. The
    // range is written as a negation so that "nan", for which both comparisons are false, is
    // refused.
    if (!text[0] || *end || !(v >= low && v <= high)) return false;
    *out = v;
    return true;
}

// The number a field holds, when it holds one.
template <typename T>
constexpr bool kNumberField =
    std::is_pointer_v<T> && std::is_arithmetic_v<std::remove_pointer_t<T>> && !std::is_same_v<T, bool*>;

// A whole field keeps the whole part of the number.
void StoreNumber(const OptionField& field, double n) {
    // Calls the lambda with the pointer the field holds, whatever its type. A row's high must fit
    // that type, since casting a double beyond an integer's range is undefined.
    std::visit(
        [n](auto p) {
            // Decided at compile time for each type: without it the assignment would not compile
            // for fields such as a host and port.
            if constexpr (kNumberField<decltype(p)>) *p = static_cast<std::remove_pointer_t<decltype(p)>>(n);
        },
        field);
}

// Reads one option's value, at argv[*i + 1] when it takes one.
bool Read(const Option& option, int argc, const char* const* argv, int* i, ServerOptions* out, std::string* why) {
    // The field points into *out, so storing through it changes the caller's options directly.
    const OptionField field = option.field(*out);
    // Sets the message and returns false, so that a case can refuse in one statement: "--threads
    // takes 1 to 1024".
    const auto takes = [&](const std::string& more = "") {
        *why = std::string(option.name) + " takes " + option.takes + more;
        return false;
    };
    // These take no value, so they return before the index moves on; otherwise the next option
    // would be swallowed.
    if (option.kind == K::Flag || option.kind == K::Help) {
        *std::get<bool*>(field) = true;
        return true;
    }
    // Moves the caller's index onto the value, so that ParseOptions's loop goes on after it. At
    // the end of the command line v is null, which each case below tests before using it.
    const char* v = *i + 1 < argc ? argv[++*i] : nullptr;
    switch (option.kind) {
        case K::Folder:
            if (!v || !v[0]) return takes();
            *std::get<std::string*>(field) = v;
            return true;
        case K::File:
            if (!v) return takes();
            *std::get<std::string*>(field) = v;
            return true;
        case K::Url:
            // 13 and 11 are the lengths of the two prefixes. Only the scheme is looked at here,
            // not whether the rest names a database.
            if (!v || (std::strncmp(v, "postgresql://", 13) != 0 && std::strncmp(v, "postgres://", 11) != 0))
                return takes();
            *std::get<std::string*>(field) = v;
            return true;
        case K::HostPort: {
            // A missing value becomes an empty text, which has no colon and is refused below.
            const std::string s = v ? v : "";
            // The last colon parts host from port, because an IPv6 address has colons of its own:
            // "[::1]:8080" gives "[::1]" and 8080.
            const size_t colon = s.rfind(':');
            double port = 0;
            // The colon is tested first, as adding 1 to npos would wrap to 0 and read the whole
            // text as a port. Host and port are written only after both tests, so a refused value
            // changes neither.
            if (colon == std::string::npos || !Number(s.c_str() + colon + 1, option.low, option.high, &port))
                return takes();
            const HostPortField where = std::get<HostPortField>(field);
            *where.host = s.substr(0, colon);
            *where.port = static_cast<int>(port);
            return true;
        }
        case K::Proxies: {
            std::string reason;
            // The parser's own reason is put after the expected form, as a list can fail at any of
            // its entries.
            if (!v || !ParseAddressRanges(v, std::get<std::vector<AddressRange>*>(field), &reason))
                return takes(": " + reason);
            return true;
        }
        case K::Number: {
            double n = 0;
            if (!v || !Number(v, option.low, option.high, &n)) return takes();
            StoreNumber(field, n);
            return true;
        }
        // Both returned before the switch. They are named in place of a default label, so that a
        // compiler can warn when a new kind has no case.
        case K::Flag:
        case K::Help:
            break;
    }
    return true;
}

// A default as the usage shows it: whole numbers without a point.
std::string NumberText(double v) {
    char text[32];
    // Only a whole number survives the trip through int64_t. 4194304 is therefore written in full,
    // where %g would give 4.1943e+06, while 0.1 goes to %g. The value must lie within int64_t's
    // range for the cast to be defined.
    if (v == static_cast<double>(static_cast<int64_t>(v)))
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    else
        std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// A default given in words wins; otherwise the number is read from the options themselves.
std::string DefaultText(const Option& option) {
    if (option.shownDefault) return option.shownDefault;
    // A fresh object holds the defaults the program starts from, so the usage follows when one of
    // them changes.
    ServerOptions defaults;
    double value = 0;
    std::visit(
        [&value](auto p) {
            // Other kinds of field leave value at 0, so their rows give the default in words, as
            // --trust-proxy does with "none".
            if constexpr (kNumberField<decltype(p)>) value = static_cast<double>(*p);
        },
        option.field(defaults));
    return NumberText(value);
}

// Its words, every line after the first indented to `indent`, and its default.
std::string Words(const Option& option, const std::string& indent) {
    std::string words;
    // The help texts hold bare line breaks, and the indent is added here, so that the same text
    // can stand in a column or at the margin.
    for (const char* c = option.help; *c; ++c) words += *c == '\n' ? "\n" + indent : std::string(1, *c);
    return words + " [" + DefaultText(option) + "]\n";
}

}  // namespace

const std::vector<Option>& OptionTable() { return kOptions; }

// Only options that are given are written, so the caller sets its defaults in *out beforehand, as
// main does with the workers. On failure the options read before the wrong one stay stored, so
// *out is not to be used then.
bool ParseOptions(int argc, const char* const* argv, ServerOptions* out, std::string* why) {
    // Starts at 1, past the program's name. Read moves i once more for an option with a value.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const Option* option = nullptr;
        for (const Option& o : kOptions)
            if (a == o.name) option = &o;
        if (!option) {
            *why = "unknown option " + a;
            return false;
        }
        if (!Read(*option, argc, argv, &i, out, why)) return false;
        // Help ends the reading: what follows is neither read nor checked, so "--help --nonsense"
        // still succeeds and shows the usage.
        if (option->kind == K::Help) return true;
    }
    return true;
}

// Writes the synopsis, then the limits in columns, then the closing paragraphs. Limits appear in
// the table's order, so moving a row moves its line.
std::string UsageText() {
    std::string text = kSynopsis;
    text += "limits (defaults in brackets):\n";
    for (const Option& o : kOptions) {
        // Synopsis rows are already named in the text above, and Hidden ones are left out
        // altogether.
        if (o.shown != S::Limit) continue;
        std::string head = std::string(o.name) + " " + o.value;
        // Tested first because resize would also cut a longer head: "--connections-per-address N"
        // has 27 characters, stays whole and pushes its words two columns to the right.
        if (head.size() < kLimitColumn) head.resize(kLimitColumn, ' ');
        // Further lines are indented by 2 + 25 + 1 = 28 spaces: the margin, the column and the
        // space after it, which puts them under the first line's words.
        text += "  " + head + " " + Words(o, std::string(2 + kLimitColumn + 1, ' '));
    }
    // These rows show their range, taken from low and high, "--workers N (0 to 256): ", and their
    // further lines start at the margin.
    for (const Option& o : kOptions)
        if (o.shown == S::Closing)
            text += std::string(o.name) + " " + o.value + " (" + NumberText(o.low) + " to " + NumberText(o.high) +
                    "): " + Words(o, "");
    return text;
}

}  // namespace rserver
