// Process-wide registry of one kind of record (systems, modules, symbols,
// source files, processes, threads): a map from the record's unique id to the
// shared record, guarded by one recursive mutex. The classes that own a
// registry keep a leaked instance (see leaked()) so that it outlives code
// running while the process exits, and expose it through their own static
// functions.
//
// Records registered in a batch (addAllAbsent) are kept aside, in order,
// and entered into the id map by the next call that reads or changes it, as
// if entered one by one when they came: loading a module's symbols needs no
// map entry for each, only a look-up by id does.
//
// IdOf is the record's accessor of its id, read under the lock when a record
// is registered (and again when a batch is entered; ids never change). Lock
// is the guard type taken around every access; it is constructed from the
// registry's boost::recursive_mutex (boost::lock_guard by default, a ranked
// lock where the registry sits in a lock order). Callbacks given to
// collectIds and latest run under that lock.
#ifndef QLCORE_INTERNAL_QLREGISTRY_H
#define QLCORE_INTERNAL_QLREGISTRY_H

#include <cstddef>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/unordered_map.hpp>

#include "QLCore/QLException.h"

namespace Quellora {

template <class Id, class Object, const Id& (Object::*IdOf)() const,
          class Lock = boost::lock_guard<boost::recursive_mutex>>
class QLRegistry : private boost::noncopyable {
public:
    typedef boost::shared_ptr<Object> Pointer;
    typedef boost::unordered_map<Id, Pointer> Map;

    // kind names the records in messages ("module" gives "invalid module id"
    // and "duplicate module id: ...") and source the owning class's source
    // (QL_SOURCE there), which the exceptions name as where they come from.
    QLRegistry(const std::string& kind, std::string_view source)
        : kind_(kind), source_(source), records_(kInitialBuckets) {}

    // A registry that is never destroyed, made on the first call.
    static QLRegistry& leaked(const std::string& kind, std::string_view source) {
        static QLRegistry& registry = *new QLRegistry(kind, source);
        return registry;
    }

    // Registers record under its id. Throws "invalid_argument: null object
    // pointer" for an empty pointer, "invalid <kind> id" for an invalid id and
    // "duplicate <kind> id: <id>" when another record holds the id;
    // registering the same record again does nothing.
    void add(const Pointer& record, int line = __builtin_LINE()) {
        if (!record) fail(line, "invalid_argument: null object pointer");
        Lock lock(mutex_);
        enterWaiting();
        const Id& id = ((*record).*IdOf)();
        if (!id.isValid()) fail(line, "invalid " + kind_ + " id");
        // One look-up: a held id keeps its record, and nothing is made for it.
        const std::pair<typename Map::iterator, bool> placed = records_.emplace(id, record);
        if (placed.second || placed.first->second == record) return;
        std::ostringstream message;
        message << "duplicate " << kind_ << " id: " << id;
        fail(line, message.str());
    }

    // Registers record unless a record holds its id, in one step, and answers
    // the registered record. Throws like add for an empty pointer or an
    // invalid id.
    Pointer addOrGet(const Pointer& record, int line = __builtin_LINE()) {
        if (!record) fail(line, "invalid_argument: null object pointer");
        Lock lock(mutex_);
        enterWaiting();
        const Id& id = ((*record).*IdOf)();
        if (!id.isValid()) fail(line, "invalid " + kind_ + " id");
        return records_.emplace(id, record).first->second;
    }

    // Registers each record of records unless a record holds its id, as
    // addOrGet does one by one, passing over empty pointers; the records are
    // taken from the caller and wait aside until the next call that reads or
    // changes the registry. Throws like add for an invalid id; the records
    // before it stay registered.
    void addAllAbsent(std::vector<Pointer>&& records, int line = __builtin_LINE()) {
        Lock lock(mutex_);
        std::size_t kept = 0, i = 0;
        for (; i < records.size(); ++i) {
            if (!records[i]) continue;
            if (!((*records[i]).*IdOf)().isValid()) break;
            if (kept != i) records[kept] = std::move(records[i]);
            ++kept;
        }
        const bool invalid = i < records.size();
        records.resize(kept);
        if (waiting_.empty())
            waiting_.swap(records);
        else
            waiting_.insert(waiting_.end(), std::make_move_iterator(records.begin()),
                            std::make_move_iterator(records.end()));
        records.clear();
        if (invalid) fail(line, "invalid " + kind_ + " id");
    }

    // Appends to found, for each id that [first, last) points to, the
    // registered record or an empty pointer. The lock is taken once per batch
    // of ids rather than once per id.
    template <class Iterator, class Records>
    void findAll(Iterator first, Iterator last, Records& found) const {
        while (first != last) {
            Lock lock(mutex_);
            enterWaiting();
            for (std::size_t n = 0; n < kBatch && first != last; ++n, ++first) {
                const typename Map::const_iterator record = records_.find(**first);
                found.push_back(record == records_.end() ? Pointer() : record->second);
            }
        }
    }

    // The registered record, or an empty pointer.
    Pointer find(const Id& id) const {
        Lock lock(mutex_);
        enterWaiting();
        const typename Map::const_iterator found = records_.find(id);
        return found == records_.end() ? Pointer() : found->second;
    }

    // Empties the registry. The records are swapped out under the lock and
    // released after it, so that a record whose last reference was the
    // registry's is destroyed with the lock free.
    void flush() {
        Map dropped(kInitialBuckets);
        std::vector<Pointer> droppedWaiting;
        {
            Lock lock(mutex_);
            records_.swap(dropped);
            waiting_.swap(droppedWaiting);
        }
    }

    // Adds to ids (a vector or a set) the id of every record for which
    // keep(id, record) holds.
    template <class Ids, class Keep>
    void collectIds(Ids& ids, Keep keep) const {
        Lock lock(mutex_);
        enterWaiting();
        for (const typename Map::value_type& entry : records_)
            if (keep(entry.first, entry.second)) ids.insert(ids.end(), entry.first);
    }

    // Of the records for which match(id, record) holds, the one that no other
    // is later than (later(a, b): a comes after b); an empty pointer when
    // none matches.
    template <class Match, class Later>
    Pointer latest(Match match, Later later) const {
        Lock lock(mutex_);
        enterWaiting();
        Pointer kept;
        for (const typename Map::value_type& entry : records_) {
            if (!match(entry.first, entry.second)) continue;
            if (!kept || later(entry.second, kept)) kept = entry.second;
        }
        return kept;
    }

private:
    static const std::size_t kInitialBuckets = 11;
    // Ids a batch look-up handles under one taking of the lock.
    static const std::size_t kBatch = 4096;

    // Enters the records waiting aside, in the order they came, each unless
    // an earlier record holds its id. Called under the lock.
    void enterWaiting() const {
        if (waiting_.empty()) return;
        records_.reserve(records_.size() + waiting_.size());
        for (const Pointer& record : waiting_) records_.emplace(((*record).*IdOf)(), record);
        std::vector<Pointer>().swap(waiting_);
    }

    // Thrown as from the owning class's call (line: where it called).
    [[noreturn]] void fail(int line, const std::string& message) const { throw QLException(source_, line, message); }

    const std::string kind_;
    const std::string source_;
    // Entered by look-ups too, under the lock.
    mutable Map records_;
    mutable std::vector<Pointer> waiting_;
    mutable boost::recursive_mutex mutex_;
};

}  // namespace Quellora

#endif
