/*
 * Stores and loads a session's system call records, the header first and then the store under a
 * single key. Loading reads into a QLSystemCallTenureArchiver whichever class was written, so a
 * store given to the constructor has to encode in a form that class can read.
 */
#include "QLProfile/QLSessionDataSystemCallTenures.h"

#include "QLProfile/QLSystemCallTenureArchiver.h"

namespace Quellora {

const std::string QLSessionDataSystemCallTenures::KeySystemCalls("SysCalls");

QLSessionDataSystemCallTenures::QLSessionDataSystemCallTenures() {}

QLSessionDataSystemCallTenures::QLSessionDataSystemCallTenures(
    const boost::posix_time::ptime& beginTime, const boost::posix_time::ptime& endTime, const uint64_t& beginTick,
    const uint64_t& endTick, const boost::shared_ptr<QLAbstractSystemCallTenureArchiver>& store)
    : Base(beginTime, endTime, beginTick, endTick, store) {}

QLSessionDataSystemCallTenures::~QLSessionDataSystemCallTenures() {}

void QLSessionDataSystemCallTenures::encodeWithArchiver(QLArchiver* archiver) const {
    _encodeHeader(archiver);
    archiver->encodeObjectForKey(store_.get(), KeySystemCalls);
}

void QLSessionDataSystemCallTenures::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    _decodeHeader(unarchiver);
    // Decoded into a local first, so store_ keeps its old value if decoding throws.
    boost::shared_ptr<QLSystemCallTenureArchiver> store;
    unarchiver->decodeObjectForKey(KeySystemCalls, store);
    store_ = store;
}

}  // namespace Quellora
