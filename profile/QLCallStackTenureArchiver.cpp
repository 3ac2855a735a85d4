/*
 * Collects call stack samples in memory and writes them to or reads them from an archive under one
 * key.
 */
#include "QLProfile/QLCallStackTenureArchiver.h"

#include <string>

#include <boost/make_shared.hpp>

#include "QLProfile/QLCallStackTenure.h"
#include "QLTenureCoding.h"

namespace Quellora {

namespace {

// Shared by encoding and decoding; changing it would keep existing archives from being read.
const std::string kCallStackKey("CallStack");

}  // namespace

QLCallStackTenureArchiver::QLCallStackTenureArchiver() = default;

QLCallStackTenureArchiver::~QLCallStackTenureArchiver() = default;

void QLCallStackTenureArchiver::encodeWithArchiver(QLArchiver* archiver) const {
    QLTenureCoding::encode(archiver, samples_, kCallStackKey);
}

void QLCallStackTenureArchiver::archive(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick,
                                        const std::vector<uint64_t>& frames) {
    const boost::shared_ptr<QLCallStackTenure> tenure =
        boost::make_shared<QLCallStackTenure>(context, beginTick, endTick);
    // The addresses are copied into the tenure, so the caller may reuse its vector for the next
    // sample.
    tenure->setFrames(frames);
    samples_.push_back(tenure);
}

void QLCallStackTenureArchiver::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLTenureCoding::decode<QLCallStackTenure>(unarchiver, samples_, kCallStackKey);
}

}  // namespace Quellora
