// Fuzz target: the decoder of a thread sampler's sample file. Whatever the
// input, decoding stays inside it and yields stacks of at most 512 frames;
// the stacks of an input read whole, written again by the sampler's own
// record writer, decode to the same stacks and ticks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "QLCallStackSampleBuffer.h"

namespace {

using Quellora::QLCallStackSampleBuffer;
using Quellora::QLCallStackSampleDecoder;

struct Sample {
    uint64_t tick;
    std::vector<uint64_t> frames;  // innermost first
    bool operator==(const Sample& other) const { return tick == other.tick && frames == other.frames; }
};

bool decodeAll(const void* data, std::size_t size, std::vector<Sample>& samples) {
    QLCallStackSampleDecoder decoder(data, size);
    return decoder.decode([&](uint64_t tick, const uint64_t* frames, std::size_t depth, uint32_t) {
        if (depth > QLCallStackSampleBuffer::kMaxFrames) {
            std::fprintf(stderr, "call stack samples: %zu frames\n", depth);
            std::abort();
        }
        samples.push_back(Sample{tick, std::vector<uint64_t>(frames, frames + depth)});
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<Sample> samples;
    if (!decodeAll(data, size, samples)) return 0;
    // Written again, a buffer at a time, as the sampler writes its file.
    std::vector<uint8_t> file;
    static QLCallStackSampleBuffer buffer;
    buffer.clear();
    for (const Sample& sample : samples) {
        const std::vector<uint64_t> outermostFirst(sample.frames.rbegin(), sample.frames.rend());
        if (buffer.needsWriteOut(buffer.recordSize(outermostFirst.data(), outermostFirst.size()))) {
            file.insert(file.end(), buffer.data(), buffer.data() + buffer.fill());
            buffer.drain();
        }
        buffer.append(sample.tick, outermostFirst.data(), outermostFirst.size());
    }
    file.insert(file.end(), buffer.data(), buffer.data() + buffer.fill());
    std::vector<Sample> again;
    if (!decodeAll(file.data(), file.size(), again) || !(again == samples)) {
        std::fprintf(stderr, "call stack samples: rewritten file decodes differently\n");
        std::abort();
    }
    return 0;
}
