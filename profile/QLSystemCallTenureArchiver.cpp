#include "QLProfile/QLSystemCallTenureArchiver.h"

#include <string>

#include <boost/make_shared.hpp>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLSystemCallTenure.h"

namespace Quellora {

namespace {

const std::string kSysCallKey("SysCall");

}  // namespace

QLSystemCallTenureArchiver::QLSystemCallTenureArchiver() = default;

QLSystemCallTenureArchiver::~QLSystemCallTenureArchiver() = default;

void QLSystemCallTenureArchiver::encodeWithArchiver(QLArchiver* archiver) const {
    for (const Sample& sample : samples_) archiver->encodeObjectForKey(sample.get(), kSysCallKey);
}

void QLSystemCallTenureArchiver::archive(const QLContext& context, const uint64_t& beginTick,
                                         const uint64_t& endTick, int number, const std::vector<uint64_t>& frames) {
    const boost::shared_ptr<QLSystemCallTenure> tenure =
        boost::make_shared<QLSystemCallTenure>(context, beginTick, endTick, number);
    tenure->setFrames(frames);
    samples_.push_back(tenure);
}

void QLSystemCallTenureArchiver::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    Samples read;
    while (unarchiver->hasValueForKey(kSysCallKey)) {
        boost::shared_ptr<QLSystemCallTenure> tenure;
        unarchiver->decodeObjectForKey(kSysCallKey, tenure);
        read.push_back(tenure);
    }
    samples_.swap(read);
}

}  // namespace Quellora
