/*
 * Collects thread tenures in the order they are filed and archives them as consecutive elements
 * under one key, through QLTenureCoding.
 */
#include "QLProfile/QLThreadTenureArchiver.h"

#include <string>

#include <boost/make_shared.hpp>

#include "QLProfile/QLThreadTenure.h"
#include "QLTenureCoding.h"

namespace Quellora {

namespace {

const std::string kTenureKey("Tenure");

}  // namespace

QLThreadTenureArchiver::QLThreadTenureArchiver() = default;

QLThreadTenureArchiver::~QLThreadTenureArchiver() = default;

void QLThreadTenureArchiver::encodeWithArchiver(QLArchiver* archiver) const {
    QLTenureCoding::encode(archiver, samples_, kTenureKey);
}

// Makes a new shared tenure per call and appends it; neighbouring tenures are not merged or
// sorted.
void QLThreadTenureArchiver::archive(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick,
                                     QLAbstractThreadTenure::EndReason reason, int priority) {
    samples_.push_back(boost::make_shared<QLThreadTenure>(context, beginTick, endTick, reason, priority));
}

// Replaces the tenures held so far; it does not add to them.
void QLThreadTenureArchiver::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLTenureCoding::decode<QLThreadTenure>(unarchiver, samples_, kTenureKey);
}

}  // namespace Quellora
