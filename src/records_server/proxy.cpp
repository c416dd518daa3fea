// SPDX-License-Identifier: MIT
// proxy.cpp -- trusted proxies and the forwarded client address.
#include "records_server/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace rserver {
namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// One address as 16 bytes; accepts the forms proxies write with a port
// ("1.2.3.4:80", "[::1]:80") only when allowPort.
bool ParseAddress(std::string text, bool allowPort, unsigned char out[16]) {
    // Without allowPort the whole text must be a bare address. With it, whatever follows the
    // closing bracket must be nothing, or a colon and at least one digit, so "[::1]:" fails.
    if (allowPort) {
        if (!text.empty() && text[0] == '[') {
            size_t close = text.find(']');
            if (close == std::string::npos) return false;
            std::string rest = text.substr(close + 1);
            if (!rest.empty() && (rest[0] != ':' || rest.size() < 2 ||
                                  rest.find_first_not_of("0123456789", 1) != std::string::npos))
                return false;
            text = text.substr(1, close - 1);
        } else if (std::count(text.begin(), text.end(), ':') == 1) {
            // Exactly one colon means IPv4 with a port, since an IPv6 address has at least two. A
            // bare IPv6 address so reaches inet_pton whole.
            text = text.substr(0, text.find(':'));
        }
    }
    unsigned char v4[4];
    if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
        // IPv4 goes in the last four bytes, behind ten zero bytes and two of 0xFF, so that the
        // same 16-byte comparison serves both families.
        std::memset(out, 0, 10);
        out[10] = out[11] = 0xFF;
        std::memcpy(out + 12, v4, 4);
        return true;
    }
    return inet_pton(AF_INET6, text.c_str(), out) == 1;
}

bool IsV4(const unsigned char a[16]) {
    static const unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(a, kPrefix, 12) == 0;
}

bool InRange(const unsigned char a[16], const AddressRange& r) {
    // An IPv4 /12 is kept as 108 bits: 13 whole bytes are compared, then the mask 0xF0 tests the
    // upper 4 bits of the next one.
    int whole = r.bits / 8, rest = r.bits % 8;
    if (std::memcmp(a, r.bytes, whole) != 0) return false;
    // A full 128 bits gives whole = 16, one past the last byte, so this return has to come before
    // a[whole] is read.
    if (!rest) return true;
    unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (a[whole] & mask) == (r.bytes[whole] & mask);
}

bool Trusted(const unsigned char a[16], const std::vector<AddressRange>& trusted) {
    for (const AddressRange& r : trusted)
        if (InRange(a, r)) return true;
    return false;
}

// One spelling per address, so that a client cannot get a second bucket by
// writing its address another way.
std::string Canonical(const unsigned char a[16]) {
    char text[INET6_ADDRSTRLEN];
    if (IsV4(a)) return inet_ntop(AF_INET, a + 12, text, sizeof text);
    return inet_ntop(AF_INET6, a, text, sizeof text);
}

}  // namespace

bool ParseAddressRanges(const std::string& list, std::vector<AddressRange>* out, std::string* why) {
    out->clear();
    size_t at = 0;
    // The <= also visits the empty item after a trailing comma, or that of an empty list. Neither
    // is an address, so both make the whole list fail.
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        std::string item = Trim(list.substr(at, comma - at));
        at = comma + 1;
        AddressRange r{};
        std::string address = item, bits;
        size_t slash = item.find('/');
        if (slash != std::string::npos) {
            address = item.substr(0, slash);
            bits = item.substr(slash + 1);
        }
        if (!ParseAddress(address, false, r.bytes)) {
            *why = "not an address: \"" + item + "\"";
            return false;
        }
        // The longest prefix follows the spelling: a mapped address written with colons counts
        // over all 128 bits, a dotted one over 32, moved up by 96 below. A dotted /8 is so stored
        // as 104.
        const int most = IsV4(r.bytes) && address.find(':') == std::string::npos ? 32 : 128;
        r.bits = most;
        if (slash != std::string::npos) {
            // At most three digits get to atoi, so it cannot overflow; a value such as 999 is then
            // caught against most.
            if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos ||
                std::atoi(bits.c_str()) > most) {
                *why = "not a prefix length: \"" + item + "\"";
                return false;
            }
            r.bits = std::atoi(bits.c_str());
        }
        if (most == 32) r.bits += 96;  // past the IPv4-mapped prefix
        out->push_back(r);
    }
    return true;
}

std::string ClientAddress(const std::string& peer, const std::string& forwardedFor,
                          const std::vector<AddressRange>& trusted) {
    unsigned char hop[16];
    if (!ParseAddress(peer, false, hop)) return peer;
    std::string client = Canonical(hop);
    if (!Trusted(hop, trusted)) return client;
    size_t end = forwardedFor.size();
    // For a list "A, B, C" from a trusted peer, with C trusted and B not, the walk takes C, then
    // B, and stops: the answer is B and A is never read. If all are trusted, the leftmost is the
    // answer.
    while (end > 0) {
        // The search starts at end - 1 to pass over the comma that closed the last item; end > 0
        // keeps that from wrapping.
        size_t comma = forwardedFor.rfind(',', end - 1);
        size_t begin = comma == std::string::npos ? 0 : comma + 1;
        std::string item = Trim(forwardedFor.substr(begin, end - begin));
        end = comma == std::string::npos ? 0 : comma;
        if (item.empty()) continue;
        if (!ParseAddress(item, true, hop)) break;
        client = Canonical(hop);
        if (!Trusted(hop, trusted)) break;
    }
    return client;
}

bool TrustedPeer(const std::string& peer, const std::vector<AddressRange>& trusted) {
    unsigned char a[16];
    return ParseAddress(peer, false, a) && Trusted(a, trusted);
}

std::string CountedAddress(const std::string& address) {
    unsigned char a[16];
    if (!ParseAddress(address, false, a)) return address;
    // IPv4 must leave first: its mapped form starts with eight zero bytes, so the cut to a /64
    // would put every IPv4 client under one key.
    if (IsV4(a)) return Canonical(a);
    std::memset(a + 8, 0, 8);
    return Canonical(a) + "/64";
}

}  // namespace rserver
