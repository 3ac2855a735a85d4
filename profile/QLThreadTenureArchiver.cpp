#include "QLProfile/QLThreadTenureArchiver.h"

#include <string>

#include <boost/make_shared.hpp>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLThreadTenure.h"

namespace Quellora {

namespace {

const std::string kTenureKey("Tenure");

}  // namespace

QLThreadTenureArchiver::QLThreadTenureArchiver() = default;

QLThreadTenureArchiver::~QLThreadTenureArchiver() = default;

void QLThreadTenureArchiver::encodeWithArchiver(QLArchiver* archiver) const {
    for (const Sample& sample : samples_) archiver->encodeObjectForKey(sample.get(), kTenureKey);
}

void QLThreadTenureArchiver::archive(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick,
                                     QLAbstractThreadTenure::EndReason reason, int priority) {
    samples_.push_back(boost::make_shared<QLThreadTenure>(context, beginTick, endTick, reason, priority));
}

void QLThreadTenureArchiver::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    Samples read;
    while (unarchiver->hasValueForKey(kTenureKey)) {
        boost::shared_ptr<QLThreadTenure> tenure;
        unarchiver->decodeObjectForKey(kTenureKey, tenure);
        read.push_back(tenure);
    }
    samples_.swap(read);
}

}  // namespace Quellora
