/*
 * Collects system call tenures in memory and encodes or decodes them as a list under one key.
 * archive builds each tenure in a block arena and appends a shared pointer to samples_, so the
 * samples stay in the order they were archived.
 */
#include "QLProfile/QLSystemCallTenureArchiver.h"

#include <string>
#include <utility>

#include "QLProfile/QLSystemCallTenure.h"
#include "QLTenureBlockArena.h"
#include "QLTenureCoding.h"

namespace Quellora {

namespace {

const std::string kSysCallKey("SysCall");

}  // namespace

QLSystemCallTenureArchiver::QLSystemCallTenureArchiver() : tenures_(new QLTenureBlockArena<QLSystemCallTenure>()) {}

QLSystemCallTenureArchiver::~QLSystemCallTenureArchiver() = default;

void QLSystemCallTenureArchiver::clear() {
    samples_.clear();
    // The tenures still held elsewhere keep their blocks.
    tenures_->release();
}

void QLSystemCallTenureArchiver::encodeWithArchiver(QLArchiver* archiver) const {
    QLTenureCoding::encode(archiver, samples_, kSysCallKey);
}

void QLSystemCallTenureArchiver::archive(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick,
                                         int number, const std::vector<uint64_t>& frames) {
    boost::shared_ptr<QLSystemCallTenure> tenure = tenures_->make(context, beginTick, endTick, number);
    // The frames are set separately because the tenure's constructor does not take them.
    tenure->setFrames(frames);
    samples_.push_back(std::move(tenure));
}

void QLSystemCallTenureArchiver::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    // Uses the same key as encoding, which is how the samples are found again.
    QLTenureCoding::decode<QLSystemCallTenure>(unarchiver, samples_, kSysCallKey);
}

}  // namespace Quellora
