/*
 * Stores and loads a session's call stack samples, along with the header and the number of lost
 * samples. The key the store is written under tells which kind it is, so decoding can choose the
 * matching archiver class before it reads the object.
 */
#include "QLProfile/QLSessionDataCallStackTenures.h"

#include "QLProfile/QLCallStackTenureArchiver.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"

namespace Quellora {

const std::string QLSessionDataCallStackTenures::KeyUniqueCallStacks("UniqueCallStacksV2");
const std::string QLSessionDataCallStackTenures::KeyCallStacks("CallStacks");
const std::string QLSessionDataCallStackTenures::KeyLostSamples("LostSamples");

QLSessionDataCallStackTenures::QLSessionDataCallStackTenures() {}

QLSessionDataCallStackTenures::QLSessionDataCallStackTenures(
    const boost::posix_time::ptime& beginTime, const boost::posix_time::ptime& endTime, const uint64_t& beginTick,
    const uint64_t& endTick, const boost::shared_ptr<QLAbstractCallStackTenureArchiver>& store)
    : Base(beginTime, endTime, beginTick, endTick, store) {}

QLSessionDataCallStackTenures::~QLSessionDataCallStackTenures() {}

void QLSessionDataCallStackTenures::encodeWithArchiver(QLArchiver* archiver) const {
    _encodeHeader(archiver);
    // Any other kind of store, and also a null one, goes under KeyCallStacks.
    const bool unique = dynamic_cast<const QLUniqueCallStackTenureArchiver*>(store_.get()) != nullptr;
    archiver->encodeObjectForKey(store_.get(), unique ? KeyUniqueCallStacks : KeyCallStacks);
    if (lostSamples_ != 0) archiver->encodeIntegerForKey(lostSamples_, KeyLostSamples);
}

void QLSessionDataCallStackTenures::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    _decodeHeader(unarchiver);
    if (unarchiver->hasValueForKey(KeyUniqueCallStacks)) {
        boost::shared_ptr<QLUniqueCallStackTenureArchiver> store;
        unarchiver->decodeObjectForKey(KeyUniqueCallStacks, store);
        store_ = store;
    } else {
        // Without the unique key the document is taken to hold KeyCallStacks; its presence is not
        // checked.
        boost::shared_ptr<QLCallStackTenureArchiver> store;
        unarchiver->decodeObjectForKey(KeyCallStacks, store);
        store_ = store;
    }
    // The key is written only for a count other than 0, so a missing key means 0. Without the
    // reset, an object decoded twice could keep its earlier count.
    lostSamples_ = 0;
    if (unarchiver->hasValueForKey(KeyLostSamples)) unarchiver->decodeIntegerForKey(KeyLostSamples, lostSamples_);
}

}  // namespace Quellora
