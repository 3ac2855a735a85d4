/*
 * Writes and reads the thread tenures of a session as a header followed by the tenure store under
 * one key. Both directions take the header first.
 */
#include "QLProfile/QLSessionDataThreadTenures.h"

#include "QLProfile/QLThreadTenureArchiver.h"

namespace Quellora {

const std::string QLSessionDataThreadTenures::KeyTenures("Tenures");

QLSessionDataThreadTenures::QLSessionDataThreadTenures() {}

QLSessionDataThreadTenures::QLSessionDataThreadTenures(const boost::posix_time::ptime& beginTime,
                                                       const boost::posix_time::ptime& endTime,
                                                       const uint64_t& beginTick, const uint64_t& endTick,
                                                       const boost::shared_ptr<QLAbstractThreadTenureArchiver>& store)
    : Base(beginTime, endTime, beginTick, endTick, store) {}

QLSessionDataThreadTenures::~QLSessionDataThreadTenures() {}

void QLSessionDataThreadTenures::encodeWithArchiver(QLArchiver* archiver) const {
    _encodeHeader(archiver);
    archiver->encodeObjectForKey(store_.get(), KeyTenures);
}

void QLSessionDataThreadTenures::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    _decodeHeader(unarchiver);
    // The store is read through a pointer of the concrete archiver type, because the constructor's
    // parameter is only the abstract one. store_ is replaced after the read has returned.
    boost::shared_ptr<QLThreadTenureArchiver> store;
    unarchiver->decodeObjectForKey(KeyTenures, store);
    store_ = store;
}

}  // namespace Quellora
