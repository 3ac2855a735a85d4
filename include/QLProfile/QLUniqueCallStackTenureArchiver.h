// The compact call-stack sample store that recorders fill: one call-frame
// trie per thread and thread state (user, supervisor, and every other state
// together), each stack filed once in its trie, and per sample one tenure
// holding the trie and the leaf descriptor. A trie resolves through the
// thread's process (user state) or its system's kernel process, chosen at
// its first sample. A store read from an archive is linked again, so that
// its samples resolve and take further samples as the recorded one did.
// The tenures filed are made many to a block; each one stays valid while a
// pointer to it lives, also after the store is gone.
#ifndef QLPROFILE_QLUNIQUECALLSTACKTENUREARCHIVER_H
#define QLPROFILE_QLUNIQUECALLSTACKTENUREARCHIVER_H

#include "QLProfile/QLProfileExport.h"

#include <cstddef>
#include <memory>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>

#include "QLProfile/QLAbstractCallStackTenureArchiver.h"
#include "QLProfile/QLUniqueCallFrameArchiver.h"

namespace Quellora {

class QLUniqueCallStackTenure;
template <class T>
class QLTenureBlockArena;

class QLPROFILE_EXPORT QLUniqueCallStackTenureArchiver : public QLAbstractCallStackTenureArchiver {
public:
    typedef boost::unordered_map<QLThreadId, boost::shared_ptr<QLUniqueCallFrameArchiver>> TrieMap;

    QLUniqueCallStackTenureArchiver();
    ~QLUniqueCallStackTenureArchiver() override;

    // "CallStacks" with one "CallStack" per sample, then "User",
    // "Supervisor" and "Hypervisor", each with "ThreadIds" and the tries of
    // those threads, in the same order, under "FrameArchivers".
    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Drops every sample, then every trie.
    void clear() override;
    // A hint that a stack whose outermost frame is `outermost` will be filed
    // soon in the context (a canonical one) of the last sample filed: the
    // memory its look-up reads is fetched meanwhile. Changes nothing; any
    // other context is ignored.
    void prefetch(const QLContext& context, uint64_t outermost) const;
    // Room for `more` samples besides those held, so that filing them moves
    // none of the sample list.
    void reserve(std::size_t more);
    // Files the stack in the trie of the context's thread and state (made,
    // with its symbol source, at the first sample) and appends one sample.
    void archive(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick,
                 const std::vector<uint64_t>& frames) override;
    // Replaces the samples with those of "CallStacks" and enters the tries
    // read under their thread ids (replacing a trie of the same id). Each
    // trie read is relinked and given its symbol source as archive chooses
    // it, except that a kernel process already registered for the system is
    // taken before one is made; each sample read finds its trie through its
    // context. Throws QLException for a frame whose caller is neither -1 nor
    // a smaller descriptor, or a sample descriptor outside its trie; a
    // sample whose trie is not in the archive answers as the empty stack.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
    // The trie of the context's thread and state; an empty pointer when
    // there is none.
    const boost::shared_ptr<QLUniqueCallFrameArchiver>& getFrameArchiver(const QLContext& context) const;

private:
    TrieMap& mapFor(QLContext::ThreadState state);
    const TrieMap& mapFor(QLContext::ThreadState state) const;
    QLUniqueCallFrameArchiver* trieFor(const QLContext& context);
    void forgetLastTrie();
    // Moves the sample list into room for `capacity` samples, asked onto
    // huge pages when large.
    void growSamples(std::size_t capacity);

    TrieMap userTries_;
    TrieMap supervisorTries_;
    TrieMap hypervisorTries_;
    // The trie of the last sample's thread and state, by the canonical
    // thread id's address: consecutive samples of one thread skip the map.
    const QLThreadId* lastThread_;
    QLContext::ThreadState lastState_;
    QLUniqueCallFrameArchiver* lastTrie_;
    // The canonical context of the last sample filed: a sample given that
    // very context (a canonical one) skips the look-up.
    const QLContext* lastContext_;
    std::unique_ptr<QLTenureBlockArena<QLUniqueCallStackTenure>> tenures_;
};

}  // namespace Quellora

#endif
