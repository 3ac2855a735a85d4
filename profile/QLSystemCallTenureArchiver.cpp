#include "QLProfile/QLSystemCallTenureArchiver.h"

#include <string>

#include <boost/make_shared.hpp>

#include "QLProfile/QLSystemCallTenure.h"
#include "QLTenureCoding.h"

namespace Quellora {

namespace {

const std::string kSysCallKey("SysCall");

}  // namespace

QLSystemCallTenureArchiver::QLSystemCallTenureArchiver() = default;

QLSystemCallTenureArchiver::~QLSystemCallTenureArchiver() = default;

void QLSystemCallTenureArchiver::encodeWithArchiver(QLArchiver* archiver) const {
    QLTenureCoding::encode(archiver, samples_, kSysCallKey);
}

void QLSystemCallTenureArchiver::archive(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick,
                                         int number, const std::vector<uint64_t>& frames) {
    const boost::shared_ptr<QLSystemCallTenure> tenure =
        boost::make_shared<QLSystemCallTenure>(context, beginTick, endTick, number);
    tenure->setFrames(frames);
    samples_.push_back(tenure);
}

void QLSystemCallTenureArchiver::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLTenureCoding::decode<QLSystemCallTenure>(unarchiver, samples_, kSysCallKey);
}

}  // namespace Quellora
