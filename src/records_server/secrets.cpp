// SPDX-License-Identifier: MIT
// secrets.cpp -- secrets and session tokens checked, made and hashed.
#include "records_server/secrets.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "sharing/byte_text.h"

namespace rserver {

// Counts bytes, which are characters here, since every accepted one is ASCII.
bool ValidSecret(const std::string& secret) {
    if (secret.size() < 16 || secret.size() > 128) return false;
    for (char c : secret) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=';
        if (!ok) return false;
    }
    return true;
}

// Gives 64 digits for the 32-byte digest, and throws when OpenSSL fails, so that no partial hash
// is returned.
std::string Sha256Hex(const void* data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr)) throw std::runtime_error("SHA-256 failed");
    return sharing::Hex(digest, length);
}

// 16 random bytes become 32 digits, the length ValidSessionToken requires. Without random bytes it
// throws and makes no token.
std::string NewSessionToken() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a session token");
    return sharing::Hex(bytes, sizeof bytes);
}

// A check of form only: lower-case digits, as NewSessionToken writes them.
bool ValidSessionToken(const std::string& token) {
    return token.size() == 32 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace rserver
