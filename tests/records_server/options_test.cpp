// SPDX-License-Identifier: MIT
// options_test.cpp -- pluviota-records' command line: the usage names every
// option the program reads and no other, and each number is read within
// its range and refused beyond it, in words that name the option.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <type_traits>
#include <string>
#include <variant>
#include <vector>

#include "records_server/options.h"

namespace {

using rserver::Option;
using rserver::OptionKind;
using rserver::OptionShown;
using rserver::OptionTable;
using rserver::ParseOptions;
using rserver::ServerOptions;

// Takes its arguments by value because it puts the program's name in front, where a real command
// line has it; callers list only what follows.
bool Parse(std::vector<std::string> args, ServerOptions* out, std::string* why) {
    args.insert(args.begin(), "pluviota-records");
    std::vector<const char*> argv;
    // The pointers lead into the strings of `args`, so they are collected after the insert, which
    // may move those strings.
    for (const std::string& a : args) argv.push_back(a.c_str());
    return ParseOptions(static_cast<int>(argv.size()), argv.data(), out, why);
}

TEST(Options, UsageNamesEveryOptionReadAndNoOther) {
    const std::string usage = rserver::UsageText();
    std::set<std::string> named;
    // Matches lower-case letters and dashes only. An option with a digit in its name would be cut
    // short here and the two sets would differ.
    const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option); it != std::sregex_iterator(); ++it)
        named.insert(it->str());
    std::set<std::string> shown;
    for (const Option& o : OptionTable())
        if (o.shown != OptionShown::Hidden) shown.insert(o.name);
    // Sets, so an option the usage mentions twice counts once. Equality works both ways: a shown
    // option left out of the usage fails, and so does a hidden or unknown one that appears in it.
    EXPECT_EQ(named, shown);
    // What a pool passes to its workers is no operator's option.
    EXPECT_EQ(usage.find("--worker-child"), std::string::npos);
    EXPECT_EQ(usage.back(), '\n');
}

// Driven by the option table, so a new numeric option is covered once it has its row.
TEST(Options, NumbersAreReadWithinTheirRangeAndRefusedBeyondIt) {
    for (const Option& o : OptionTable()) {
        if (o.kind != OptionKind::Number) continue;
        const std::string name = o.name;
        const std::string refusal = name + " takes " + o.takes;
        for (double v : {o.low, o.high}) {
            ServerOptions options;
            std::string why;
            // std::to_string writes a double with six decimals, so a bound of 1 arrives as
            // "1.000000" and must be read even for a whole field.
            EXPECT_TRUE(Parse({name, std::to_string(v)}, &options, &why)) << name << " " << v << ": " << why;
            // Both bounds are taken and kept as given: a whole field's are whole.
            double kept = -1;
            std::visit(
                [&kept](auto p) {
                    // The field may be of several types. The constexpr tests keep the cast from
                    // being compiled for those that don't point to a number; for these `kept`
                    // stays -1.
                    if constexpr (std::is_pointer_v<decltype(p)>)
                        if constexpr (std::is_arithmetic_v<std::remove_pointer_t<decltype(p)>>)
                            kept = static_cast<double>(*p);
                },
                o.field(options));
            EXPECT_EQ(kept, v) << name;
        }
        // A low of 1 gives 0, and a low of 0 gives -0.01. A high of 10 gives 16, and the added 1
        // keeps the value beyond a high of 0.
        const double below = o.low - (o.low >= 1 ? 1 : 0.01), above = o.high * 1.5 + 1;
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {name, std::to_string(below)}, {name, std::to_string(above)}, {name, ""}, {name, "12abc"}, {name}}) {
            ServerOptions options;
            std::string why;
            EXPECT_FALSE(Parse(args, &options, &why)) << name << " " << (args.size() > 1 ? args[1] : "(none)");
            // A value out of range, an empty one, trailing letters and a missing value must all
            // give the same words, built from the table's `takes`.
            EXPECT_EQ(why, refusal) << name;
        }
    }
}

TEST(Options, EachWrongCommandLineIsRefusedWithItsReason) {
    // Order counts: --help before an unknown option is read, after it the unknown option is
    // refused. Port 65536 is one past the largest 16-bit number.
    const struct {
        std::vector<std::string> args;
        const char* why;  // nullptr: read
    } kCases[] = {
        {{"--data", "records", "--listen", "[::1]:8090"}, nullptr},
        {{"--listen", ":8090"}, nullptr},
        {{"--help", "--no-such-option"}, nullptr},
        {{"--no-such-option", "--help"}, "unknown option --no-such-option"},
        {{"--data", ""}, "--data takes a folder"},
        {{"--data"}, "--data takes a folder"},
        {{"--database", "mysql://host/db"}, "--database takes a URL: postgresql://..."},
        {{"--listen", "localhost"}, "--listen takes HOST:PORT"},
        {{"--listen", "localhost:0"}, "--listen takes HOST:PORT"},
        {{"--listen", "localhost:65536"}, "--listen takes HOST:PORT"},
        {{"--check"}, "--check takes a replay file"},
        {{"--trust-proxy"}, "--trust-proxy takes ADDR[/BITS][,ADDR[/BITS]...]: "},
    };
    for (const auto& c : kCases) {
        ServerOptions options;
        std::string why;
        const bool read = Parse(c.args, &options, &why);
        EXPECT_EQ(read, c.why == nullptr) << c.args[0] << ": " << why;
        // A row that is read has no text to compare.
        if (c.why) {
            EXPECT_EQ(why, c.why) << c.args[0];
        }
    }
    ServerOptions options;
    std::string why;
    // What stands before --help is still kept, so the address is checked below.
    ASSERT_TRUE(Parse({"--listen", "[::1]:8090", "--help", "--threads", "0"}, &options, &why)) << why;
    EXPECT_EQ(options.front.host, "[::1]");
    EXPECT_EQ(options.front.port, 8090);
    EXPECT_TRUE(options.help);
    // A wrong list of proxies says what is wrong in it.
    EXPECT_FALSE(Parse({"--trust-proxy", "10.0.0.0/8,not-an-address"}, &options, &why));
    // Only the length is compared: something must follow the fixed words, whatever its wording.
    EXPECT_GT(why.size(), std::string("--trust-proxy takes ADDR[/BITS][,ADDR[/BITS]...]: ").size()) << why;
}

}  // namespace
