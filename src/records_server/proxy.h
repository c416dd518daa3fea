// SPDX-License-Identifier: MIT
// proxy.h -- the client's address when the server sits behind reverse
// proxies it was told to trust, for the rate limits.
#pragma once

#include <string>
#include <vector>

namespace rserver {

// One address or a CIDR range; IPv4 is kept as IPv4-mapped IPv6 so that
// "1.2.3.4" and "::ffff:1.2.3.4" are the same address.
struct AddressRange {
    unsigned char bytes[16];
    int bits;
};

// "ADDR[/BITS][,ADDR[/BITS]...]", IPv4 or IPv6. False with *why on anything
// else, so that a typo never trusts more than was meant.
bool ParseAddressRanges(const std::string& list, std::vector<AddressRange>* out, std::string* why);

// The address a request counts against. Only a connection from a trusted
// proxy may name another: then the X-Forwarded-For list (every such header,
// in order) is read from the right, past the trusted proxies, to the first
// address none of them is, since everything left of it the client could
// have written itself. An entry that is not an address stops the walk at
// the last trusted hop. Without trusted proxies the connection's address.
std::string ClientAddress(const std::string& peer, const std::string& forwardedFor,
                          const std::vector<AddressRange>& trusted);

// Whether a connection's address is one of the trusted proxies.
bool TrustedPeer(const std::string& peer, const std::vector<AddressRange>& trusted);

// The key an address is counted under: an IPv4 address as it is, an IPv6
// one by its /64, since one subscriber is given a whole /64 to pick from.
// Anything else stays as given.
std::string CountedAddress(const std::string& address);

}  // namespace rserver
