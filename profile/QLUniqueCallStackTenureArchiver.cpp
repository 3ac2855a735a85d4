#include "QLProfile/QLUniqueCallStackTenureArchiver.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/any.hpp>
#include <boost/make_shared.hpp>

#include "QLCore/Internal/QLHugePageAllocator.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLUniqueCallStackTenure.h"
#include "QLTenureBlockArena.h"

namespace Quellora {

namespace {

const std::string kCallStacksKey("CallStacks");
const std::string kCallStackKey("CallStack");
const std::string kThreadIdsKey("ThreadIds");
const std::string kThreadIdKey("ThreadId");
const std::string kFrameArchiversKey("FrameArchivers");
const std::string kFrameArchiverKey("FrameArchiver");

struct StateElement {
    const char* key;
    QLContext::ThreadState state;
};

const StateElement kStates[] = {
    {"User", QLContext::USER},
    {"Supervisor", QLContext::SUPERVISOR},
    {"Hypervisor", QLContext::HYPERVISOR},
};

const boost::shared_ptr<QLUniqueCallFrameArchiver>& noTrie() {
    static const boost::shared_ptr<QLUniqueCallFrameArchiver> empty;
    return empty;
}

// The process whose sections and symbols a new trie's frames resolve
// through: the thread's registered process in user state, the kernel
// process of its system in every other state. Nothing refreshes the
// process list. Reading takes a kernel process already registered for the
// system before asking for one to be made, since the session being read
// registers its own.
boost::shared_ptr<QLProcess> sourceFor(const QLThreadId& thread, QLContext::ThreadState state, bool reading) {
    if (state == QLContext::USER) return QLProcess::processWithId(thread.asProcessId(), false, false);
    const QLSystemId& system = thread.asSystemId();
    if (reading) {
        const QLProcessId& kernelId =
            QLProcessId::uniqueProcessId(system, 0, static_cast<unsigned long>(system.order()));
        boost::shared_ptr<QLProcess> kernel = QLProcess::processWithId(kernelId, false, false);
        if (kernel) return kernel;
    }
    return QLProcess::kernelProcessForSystem(system, false);
}

void setSource(QLUniqueCallFrameArchiver& trie, const QLThreadId& thread, QLContext::ThreadState state, bool reading) {
    const boost::shared_ptr<QLProcess> process = sourceFor(thread, state, reading);
    if (process) trie.setSymbolSource(boost::shared_ptr<const QLSymbolSource>(process));
}

}  // namespace

QLUniqueCallStackTenureArchiver::QLUniqueCallStackTenureArchiver()
    : userTries_(11),
      supervisorTries_(11),
      hypervisorTries_(11),
      lastThread_(nullptr),
      lastState_(QLContext::OTHER),
      lastTrie_(nullptr),
      lastContext_(nullptr),
      tenures_(new QLTenureBlockArena<QLUniqueCallStackTenure>()) {}

QLUniqueCallStackTenureArchiver::~QLUniqueCallStackTenureArchiver() {
    hypervisorTries_.clear();
    supervisorTries_.clear();
    userTries_.clear();
    samples_.clear();
}

QLUniqueCallStackTenureArchiver::TrieMap& QLUniqueCallStackTenureArchiver::mapFor(QLContext::ThreadState state) {
    if (state == QLContext::USER) return userTries_;
    if (state == QLContext::SUPERVISOR) return supervisorTries_;
    return hypervisorTries_;
}

const QLUniqueCallStackTenureArchiver::TrieMap& QLUniqueCallStackTenureArchiver::mapFor(
    QLContext::ThreadState state) const {
    return const_cast<QLUniqueCallStackTenureArchiver*>(this)->mapFor(state);
}

void QLUniqueCallStackTenureArchiver::forgetLastTrie() {
    lastThread_ = nullptr;
    lastTrie_ = nullptr;
}

QLUniqueCallFrameArchiver* QLUniqueCallStackTenureArchiver::trieFor(const QLContext& context) {
    const QLThreadId& thread = context.threadId();
    // Any state other than user and supervisor shares one map.
    QLContext::ThreadState state = context.threadState();
    if (state != QLContext::USER && state != QLContext::SUPERVISOR) state = QLContext::HYPERVISOR;
    if (&thread == lastThread_ && state == lastState_) return lastTrie_;
    TrieMap& map = mapFor(state);
    TrieMap::iterator found = map.find(thread);
    if (found == map.end()) {
        boost::shared_ptr<QLUniqueCallFrameArchiver> trie = boost::make_shared<QLUniqueCallFrameArchiver>();
        setSource(*trie, thread, context.threadState(), false);
        found = map.emplace(thread, std::move(trie)).first;
    }
    lastThread_ = &thread;
    lastState_ = state;
    lastTrie_ = found->second.get();
    return lastTrie_;
}

void QLUniqueCallStackTenureArchiver::archive(const QLContext& context, const uint64_t& beginTick,
                                              const uint64_t& endTick, const std::vector<uint64_t>& frames) {
    // The canonical context: its thread id is canonical too, so the last
    // trie is found by address. Canonical contexts live as long as the
    // process, so a context at the address of the last one is that one.
    const QLContext& unique = &context == lastContext_ ? context : QLContext::uniqueContext(context);
    lastContext_ = &unique;
    QLUniqueCallFrameArchiver* trie = trieFor(unique);
    const int descriptor = trie->archiveCallFrames(frames);
    const std::size_t size = samples_.size();
    if (size == samples_.capacity()) growSamples(size < 1024 ? 1024 : size * 2);
    // The list is written in order: the line some samples on is asked for
    // now (see the tenure blocks).
    if (size + 32 < samples_.capacity()) __builtin_prefetch(samples_.data() + size + 32, 1);
    samples_.push_back(tenures_->make(unique, beginTick, endTick, trie, descriptor));
}

void QLUniqueCallStackTenureArchiver::prefetch(const QLContext& context, uint64_t outermost) const {
    QLContext::ThreadState state = context.threadState();
    if (state != QLContext::USER && state != QLContext::SUPERVISOR) state = QLContext::HYPERVISOR;
    if (lastTrie_ && &context.threadId() == lastThread_ && state == lastState_) lastTrie_->_prefetch(outermost);
}

void QLUniqueCallStackTenureArchiver::reserve(std::size_t more) {
    if (more > samples_.max_size() - samples_.size()) throw std::length_error("call-stack sample list too long");
    if (samples_.size() + more > samples_.capacity()) growSamples(samples_.size() + more);
}

void QLUniqueCallStackTenureArchiver::growSamples(std::size_t capacity) {
    Samples grown;
    grown.reserve(capacity);
    // The list of a long recording fills hundreds of megabytes: asked onto
    // huge pages before any of it is written.
    const std::size_t bytes = grown.capacity() * sizeof(Sample);
    if (bytes >= 2 * kHugePageBytes) QLAdviseHugePages(grown.data(), bytes);
    grown.insert(grown.end(), std::make_move_iterator(samples_.begin()), std::make_move_iterator(samples_.end()));
    samples_.swap(grown);
}

const boost::shared_ptr<QLUniqueCallFrameArchiver>& QLUniqueCallStackTenureArchiver::getFrameArchiver(
    const QLContext& context) const {
    const TrieMap& map = mapFor(context.threadState());
    const TrieMap::const_iterator found = map.find(context.threadId());
    return found == map.end() ? noTrie() : found->second;
}

void QLUniqueCallStackTenureArchiver::clear() {
    forgetLastTrie();
    samples_.clear();
    // The tenures still held elsewhere keep their blocks.
    tenures_->release();
    userTries_.clear();
    supervisorTries_.clear();
    hypervisorTries_.clear();
}

void QLUniqueCallStackTenureArchiver::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->beginElementWithName(kCallStacksKey);
    for (const Sample& sample : samples_) archiver->encodeObjectForKey(sample.get(), kCallStackKey);
    archiver->endElementWithName(kCallStacksKey);
    for (const StateElement& element : kStates) {
        const TrieMap& map = mapFor(element.state);
        archiver->beginElementWithName(element.key);
        archiver->beginElementWithName(kThreadIdsKey);
        for (const TrieMap::value_type& entry : map) archiver->encodeObjectForKey(&entry.first, kThreadIdKey);
        archiver->endElementWithName(kThreadIdsKey);
        archiver->beginElementWithName(kFrameArchiversKey);
        for (const TrieMap::value_type& entry : map)
            archiver->encodeObjectForKey(entry.second.get(), kFrameArchiverKey);
        archiver->endElementWithName(kFrameArchiversKey);
        archiver->endElementWithName(element.key);
    }
}

void QLUniqueCallStackTenureArchiver::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    // The maps change below: the last trie may go.
    forgetLastTrie();
    std::vector<boost::shared_ptr<QLUniqueCallStackTenure>> read;
    try {
        unarchiver->enterElementWithName(kCallStacksKey);
        while (unarchiver->hasValueForKey(kCallStackKey)) {
            boost::shared_ptr<QLUniqueCallStackTenure> tenure;
            unarchiver->decodeObjectForKey(kCallStackKey, tenure);
            read.push_back(tenure);
        }
        Samples samples(read.begin(), read.end());
        samples_.swap(samples);
        unarchiver->exitElementWithName(kCallStacksKey);

        for (const StateElement& element : kStates) {
            TrieMap& map = mapFor(element.state);
            unarchiver->enterElementWithName(element.key);
            unarchiver->enterElementWithName(kThreadIdsKey);
            std::vector<const QLThreadId*> threads;
            while (unarchiver->hasValueForKey(kThreadIdKey)) {
                // The identity-aware read: with uniquing the element may
                // refer to a thread id written in full earlier.
                QLThreadId thread;
                unarchiver->decodeObjectForKey(kThreadIdKey, &thread);
                threads.push_back(&QLThreadId::uniqueThreadId(thread));
            }
            unarchiver->exitElementWithName(kThreadIdsKey);
            unarchiver->enterElementWithName(kFrameArchiversKey);
            std::vector<boost::shared_ptr<QLUniqueCallFrameArchiver>> tries;
            unarchiver->decodeObjectsForKey(kFrameArchiverKey, tries);
            unarchiver->exitElementWithName(kFrameArchiversKey);
            const std::size_t paired = std::min(threads.size(), tries.size());
            for (std::size_t i = 0; i < paired; ++i) {
                QLUniqueCallFrameArchiver& trie = *tries[i];
                trie.relink();
                // A trie that two ids share (an object reference) keeps the
                // source of its first thread.
                if (!trie.symbolSource()) setSource(trie, *threads[i], element.state, true);
                map[*threads[i]] = tries[i];
            }
            unarchiver->exitElementWithName(element.key);
        }
    } catch (const boost::bad_any_cast&) {
        QL_THROW("an object reference in the call-stack store names an object of another kind");
    }

    // Each sample finds its trie through its context; every descriptor is
    // checked before any sample is linked.
    std::vector<const QLUniqueCallFrameArchiver*> tries(read.size(), nullptr);
    for (std::size_t i = 0; i < read.size(); ++i) {
        const QLUniqueCallStackTenure& tenure = *read[i];
        if (tenure.trie_) continue;  // the same sample met again through a reference
        const QLUniqueCallFrameArchiver* trie = getFrameArchiver(tenure.context()).get();
        if (!trie) continue;
        const int d = tenure.descriptor_;
        if (d < -1 || (d >= 0 && static_cast<std::size_t>(d) >= trie->frameCount()))
            QL_THROW("call-stack sample " << i << " names frame " << d << " of a trie of " << trie->frameCount()
                                          << " frames");
        tries[i] = trie;
    }
    for (std::size_t i = 0; i < read.size(); ++i)
        if (tries[i]) read[i]->trie_ = tries[i];
}

}  // namespace Quellora
