// Fuzz target: a call-stack store document of any shape is read into the
// unique call-stack store, which relinks its tries and samples; every sample
// read is then walked, more stacks are filed into the tries read, and the
// store is written again. A QLException is the only failure allowed; a read
// must never hang, whatever cycles or descriptors the document holds.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"

namespace {

using namespace Quellora;

void exercise(QLUniqueCallStackTenureArchiver& store) {
    std::vector<const QLAbstractCallFrame*> frames;
    std::vector<uint64_t> addresses;
    for (const auto& sample : store.samples()) {
        sample->getFrames(frames);
        sample->getFrames(addresses);
        const int size = sample->size();
        if (size != static_cast<int>(frames.size()) || addresses.size() != frames.size()) __builtin_trap();
        for (int i = 0; i < size; ++i) {
            const QLAbstractCallFrame* frame = sample->frameAtIndex(i);
            if (frame != frames[static_cast<std::size_t>(i)]) __builtin_trap();
            if (sample->isLeaf(*frame) != (i == 0)) __builtin_trap();
            if (sample->caller(*frame) != (i + 1 < size ? frames[static_cast<std::size_t>(i) + 1] : nullptr))
                __builtin_trap();
            sample->callee(*frame);
        }
    }
    // Further stacks go into the tries read: a repeated one finds its frames.
    const std::vector<boost::shared_ptr<QLAbstractCallStackTenure>> read = store.samples();
    for (const auto& sample : read) {
        sample->getFrames(addresses);
        store.archive(sample->context(), 0, 1, addresses);
        addresses.push_back(0x1234);
        store.archive(sample->context(), 1, 2, addresses);
    }
    std::ostringstream out;
    boost::shared_ptr<QLArchiver> archiver = QLArchiver::createArchiver(out);
    archiver->setObjectUniquingEnabled(true);
    archiver->beginElementWithName("Root");
    store.encodeWithArchiver(archiver.get());
    archiver->endElementWithName("Root");
    archiver->finishEncoding();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Decoding errors are expected by the thousand: keep them off the output.
    _QLLogError = _QLPrintError = _QLLogWarning = _QLPrintWarning = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    QLUniqueCallStackTenureArchiver store;
    try {
        boost::shared_ptr<QLUnarchiver> u = QLUnarchiver::createUnarchiver(in);
        u->setObjectUniquingEnabled(true);
        u->enterElementWithName("Root");
        store.decodeWithUnarchiver(u.get());
        u->exitElementWithName("Root");
        u->finishDecoding();
    } catch (const QLException&) {
        return 0;
    }
    exercise(store);
    return 0;
}
