/*
 * Models a span between two ticks and stores both ends as hexadecimal text. In this class the
 * weight is fixed at 1 and setWeight ignores its argument.
 */
#include "QLProfile/QLTenure.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {

const std::string kTimeStampKey("TimeStamp");
const std::string kEndTimeStampKey("EndTimeStamp");

void encodeTick(QLArchiver* archiver, uint64_t tick, const std::string& key) {
    char text[256];
    // Tick 255 is written as 0xff. decodeTick parses with base 0 and needs the prefix to recognise
    // hexadecimal.
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(tick));
    archiver->encodeCStringForKey(text, key);
}

uint64_t decodeTick(QLUnarchiver* unarchiver, const std::string& key) {
    std::string text;
    unarchiver->decodeStringForKey(key, text);
    // Text without a number gives 0, and a value too large for the type gives its maximum.
    return std::strtoull(text.c_str(), nullptr, 0);
}

}  // namespace

QLTenure::QLTenure() : beginTick_(0), endTick_(0) {}

QLTenure::QLTenure(const uint64_t& beginTick, const uint64_t& endTick) : beginTick_(beginTick), endTick_(endTick) {}

QLTenure::~QLTenure() = default;

void QLTenure::encodeWithArchiver(QLArchiver* archiver) const {
    encodeTick(archiver, beginTick_, kTimeStampKey);
    encodeTick(archiver, endTick_, kEndTimeStampKey);
}

double QLTenure::weight() const { return 1.0; }

void QLTenure::setWeight(double) {}

void QLTenure::setBeginTick(const uint64_t& tick) { beginTick_ = tick; }

uint64_t QLTenure::beginTick() const { return beginTick_; }

void QLTenure::setEndTick(const uint64_t& tick) { endTick_ = tick; }

uint64_t QLTenure::endTick() const { return endTick_; }

// The range takes a start and a length, so ticks 100 to 130 give 100 and 30.
QLRange<unsigned long> QLTenure::tickRange() const { return QLRange<unsigned long>(beginTick_, endTick_ - beginTick_); }

void QLTenure::offsetTicks(uint64_t delta) {
    // Both ends move together, which keeps the duration unchanged.
    beginTick_ += delta;
    endTick_ += delta;
}

uint64_t QLTenure::durationTicks() const { return endTick() - beginTick(); }

void QLTenure::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    beginTick_ = decodeTick(unarchiver, kTimeStampKey);
    endTick_ = decodeTick(unarchiver, kEndTimeStampKey);
}

}  // namespace Quellora
