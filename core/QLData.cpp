/*
 * Holds a block of bytes and converts it to hexadecimal and base64 text, and from base64 back to
 * bytes. In an archive the block is a length and a base64 text; decoding goes through
 * setBase64EncodedBytes(), which replaces the old contents and takes its size from the text. The
 * encoder breaks its output into lines and the decoder skips such breaks, so the two fit together.
 * Copying in and out is limited to the current size, so a caller who needs more room calls
 * setSize() first.
 */
#include "QLCore/QLData.h"

#include <algorithm>
#include <cstdio>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {

const std::string KeyLength("Length");
const std::string KeyBytes("Bytes");

const char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every character outside the alphabet's first 63 counts as 63, '/' and '='
// included: text that is not base64 is not an error.
unsigned base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 26;
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0') + 52;
    if (c == '+') return 62;
    return 63;
}

// Line breaks are the encoder's own; blanks and tabs come from other writers
// and from reformatted documents.
bool base64Skipped(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

}  // namespace

const boost::shared_ptr<QLData> QLData::EMPTY_DATA_PTR(new QLData());

QLData::QLData() = default;

QLData::QLData(uint64_t size) : array_(size) {}

QLData::QLData(const void* bytes, uint64_t size, bool copy)
    : array_(static_cast<const unsigned char*>(bytes), size, copy) {}

// Refers to the caller's bytes without copying; keepAlive_ holds their owner for as long as this
// object needs them.
QLData::QLData(const void* bytes, uint64_t size, const boost::shared_ptr<const void>& keepAlive)
    : array_(static_cast<const unsigned char*>(bytes), size, false), keepAlive_(keepAlive) {}

QLData::~QLData() = default;

uint64_t QLData::size() const { return array_.size(); }

void QLData::setSize(uint64_t size) { array_.resize(size, true); }

uint64_t QLData::getBytes(void* destination, uint64_t length) const {
    const uint64_t count = std::min(length, array_.size());
    // With nothing to copy, memcpy is not called, as it must not be given a null pointer even for
    // zero bytes.
    if (count) std::memcpy(destination, array_.data(), count);
    return count;
}

// Overwrites from the start and never grows the block: bytes beyond the current size are ignored,
// and a shorter source leaves the tail as it was.
void QLData::setBytes(const void* source, uint64_t length) {
    const uint64_t count = std::min(length, array_.size());
    if (count) std::memcpy(array_.data(), source, count);
}

const unsigned char* QLData::bytes() const { return array_.data(); }

unsigned char* QLData::mutableBytes() { return array_.data(); }

void QLData::getHexString(std::string& out) const {
    static const char digits[] = "0123456789abcdef";
    const uint64_t n = array_.size();
    out.assign(n * 2, '\0');
    const unsigned char* in = array_.data();
    for (uint64_t i = 0; i < n; ++i) {
        out[2 * i] = digits[in[i] >> 4];
        out[2 * i + 1] = digits[in[i] & 15];
    }
}

void QLData::getBase64EncodedBytes(std::string& out) const {
    out.clear();
    const uint64_t n = array_.size();
    if (n == 0) return;
    const unsigned char* in = array_.data();
    // For 58 bytes there are 20 groups, so 80 characters, and breaks follow the groups at q = 0
    // and q = 57, which adds 4 and makes 84.
    const uint64_t groups = (n + 2) / 3;
    // One line break after the first group, then one every 19 groups.
    out.resize(groups * 4 + 2 * (1 + (n - 1) / 57));
    char* o = &out[0];
    for (uint64_t q = 0; q < n; q += 3) {
        const unsigned b0 = in[q];
        const unsigned b1 = q + 1 < n ? in[q + 1] : 0;
        const unsigned b2 = q + 2 < n ? in[q + 2] : 0;
        *o++ = Base64Alphabet[b0 >> 2];
        *o++ = Base64Alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *o++ = q + 1 < n ? Base64Alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        *o++ = q + 2 < n ? Base64Alphabet[b2 & 63] : '=';
        // q moves in steps of 3 and 57 is 19 * 3, so this also holds at q = 0, right after the
        // first group.
        if (q % 57 == 0) {
            *o++ = '\r';
            *o++ = '\n';
        }
    }
    out.resize(static_cast<size_t>(o - out.data()));
}

void QLData::setBase64EncodedBytes(const std::string& text) {
    // Done before the early return, so that text without any significant character leaves an empty
    // block.
    array_.clear();
    uint64_t significant = 0;
    for (const char c : text)
        if (!base64Skipped(c)) ++significant;
    if (significant == 0) return;
    // Each group of four characters (the last one completed with "A") gives
    // at most three bytes.
    array_.resize((significant + 3) / 4 * 3, false);
    unsigned char* out = array_.data();
    uint64_t position = 0;
    char group[4];
    unsigned filled = 0;
    auto store = [&]() {
        const unsigned c1 = base64Value(group[0]), c2 = base64Value(group[1]);
        const unsigned c3 = base64Value(group[2]), c4 = base64Value(group[3]);
        // "QUI=" has the values 16, 20, 8 and 63: the first byte is 64 | 1 = 65, the second 64 | 2
        // = 66, and the '=' suppresses the third, leaving "AB".
        out[position++] = static_cast<unsigned char>((c1 << 2) | (c2 >> 4));
        if (group[2] != '=') out[position++] = static_cast<unsigned char>(((c2 & 15) << 4) | (c3 >> 2));
        if (group[3] != '=') out[position++] = static_cast<unsigned char>(((c3 & 3) << 6) | c4);
    };
    for (const char c : text) {
        if (base64Skipped(c)) continue;
        group[filled++] = c;
        if (filled == 4) {
            store();
            filled = 0;
        }
    }
    if (filled) {
        while (filled < 4) group[filled++] = 'A';
        store();
    }
    // Cuts off the room that padding left unused; unlike the first resize, this one has contents
    // to keep.
    array_.resize(position, true);
}

void QLData::encodeWithArchiver(QLArchiver* archiver) const {
    char length[256];
    // The length is written as hexadecimal text, so 58 bytes give "0x3a".
    std::snprintf(length, sizeof length, "0x%llx", static_cast<unsigned long long>(array_.size()));
    archiver->encodeCStringForKey(length, KeyLength);
    std::string text;
    getBase64EncodedBytes(text);
    archiver->encodeStringForKey(text, KeyBytes);
}

// The Length text is not trusted: the size is what the Bytes text decodes to.
void QLData::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    std::string text;
    unarchiver->decodeStringForKey(KeyLength, text);
    unarchiver->decodeStringForKey(KeyBytes, text);
    setBase64EncodedBytes(text);
}

}  // namespace Quellora
