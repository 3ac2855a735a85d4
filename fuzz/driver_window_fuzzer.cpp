// Fuzz target: a kernel sampling driver's event-buffer stream read through
// the windowed driver buffer. The input's first byte picks the word width
// (4 or 8 bytes); the rest is what one read of the driver delivers, held by
// a stand-in control directory in tmpfs. Whatever the words are, the read
// must answer the byte count, write every whole word to its window file and
// count exactly what a plain reading of the format counts.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <boost/make_shared.hpp>

#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLProfile/QLDriverBufferWindow.h"
#include "QLProfile/QLSessionConfig.h"
#include "StandInDriver.h"
#include "FuzzCheck.h"

namespace {

constexpr char kCheckSubject[] = "driver window";

std::string gRoots[2];
// One open buffer a width, kept across inputs: each input is one more read.
Quellora::QLDriverBufferWindow* gBuffers[2];

// Samples the format holds, counted word by word, and whether the stream is
// corrupt: an independent reading to compare the buffer's with.
void referenceCount(const uint8_t* data, size_t words, unsigned width, uint64_t& samples, bool& corrupt) {
    auto word = [&](size_t i) {
        uint64_t value = 0;
        std::memcpy(&value, data + i * width, width);
        return value;
    };
    const uint64_t escape = width == 8 ? ~uint64_t(0) : 0xffffffffu;
    samples = 0;
    corrupt = false;
    int trace = 0;
    for (size_t i = 0; i < words;) {
        if (word(i) != escape) {
            if (trace != 2) ++samples;
            if (trace == 1) trace = 2;
            i += 2;
            continue;
        }
        if (i + 1 >= words) {
            corrupt = true;
            return;
        }
        const uint64_t code = word(i + 1);
        size_t arguments = 0;
        if (code == 1) {
            arguments = 2;
        } else if (code == 2 || code == 3 || code == 7 || code == 11 || code == 104) {
            arguments = 1;
        } else if (code >= 100 && code <= 103) {
            arguments = width == 4 ? 2 : 1;
        } else if (code == 8) {
            trace = 1;
        } else if (code == 9) {
            trace = 0;
        } else if (!(code == 4 || code == 5 || code == 6 || code == 10 || code == 13 || code == 14)) {
            corrupt = true;
            return;
        }
        if (i + 2 + arguments > words) {
            corrupt = true;
            return;
        }
        i += 2 + arguments;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    _QLLogError = _QLPrintError = _QLLogWarning = _QLPrintWarning = _QLLogDebug = _QLPrintDebug = false;
    char pattern[] = "/dev/shm/ql-fuzz-window.XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    // The stand-in directory goes when the run ends.
    static const std::string made = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(made, ignored);
    });
    const std::string base = pattern;
    if (!Quellora::SetTempDirectory(base)) std::abort();
    for (int i = 0; i < 2; ++i) {
        gRoots[i] = base + (i ? "/wide" : "/narrow");
        if (!standin::makeControlDirectory(gRoots[i], standin::Layout::Oprofile)) std::abort();
        if (!standin::writeText(gRoots[i] + "/pointer_size", i ? "8\n" : "4\n")) std::abort();
        if (!standin::writeText(gRoots[i] + "/buffer_size", "65536\n")) std::abort();
        ::unlink((gRoots[i] + "/buffer").c_str());
        if (!standin::writeText(gRoots[i] + "/buffer", "")) std::abort();
        using namespace Quellora;
        boost::shared_ptr<QLSessionConfig> config = boost::make_shared<QLSessionConfig>();
        config->adaptiveEnable = false;
        config->sampleLimitEnable = false;
        gBuffers[i] = new QLDriverBufferWindow(boost::make_shared<QLDriverFilesystem>(gRoots[i]));
        if (!gBuffers[i]->open(config)) std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    const int wide = data[0] & 1;
    const unsigned width = wide ? 8 : 4;
    const uint8_t* stream = data + 1;
    const size_t bytes = size - 1;
    if (!standin::writeText(gRoots[wide] + "/buffer", std::string(reinterpret_cast<const char*>(stream), bytes)))
        std::abort();

    using namespace Quellora;
    QLDriverBufferWindow& buffer = *gBuffers[wide];
    const uint64_t samplesBefore = buffer.totalSampleCount;
    const uint64_t recordsBefore = buffer.recordCount;
    CHECK(buffer.read() == static_cast<int>(bytes), "the byte count");
    const size_t words = bytes / width;
    if (words == 0) {
        CHECK(buffer.fileBuffers.empty(), "a window without a word");
        return 0;
    }
    CHECK(buffer.fileBuffers.size() == 1, "one window a read");
    const QLFileBufferId window = buffer.fileBuffers.front();
    buffer.fileBuffers.clear();
    std::ifstream in(window.path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(window.path.c_str());
    CHECK(written == std::string(reinterpret_cast<const char*>(stream), words * width), "the window holds every word");
    uint64_t samples = 0;
    bool corrupt = false;
    referenceCount(stream, words, width, samples, corrupt);
    CHECK(window.recordCount == words && buffer.recordCount - recordsBefore == words, "words counted");
    CHECK(window.sampleCount == samples && buffer.totalSampleCount - samplesBefore == samples, "samples counted");
    CHECK(window.corrupted == corrupt, "corruption found");
    CHECK(!corrupt || buffer.corrupted, "corruption remembered");
    return 0;
}
