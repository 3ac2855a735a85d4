// Fuzz target: window files of the kernel sampling drivers decoded into
// call-stack samples. The first byte picks the word width (bit 0), adaptive
// sampling (bit 1), the sample limit (bit 2) and the final adapt factor
// (bits 3 to 7, as a signed value; the own driver only); the second byte the
// number of window files (1 to 3, its low bits), among which the rest is
// split, and with bit 7 the oprofile decoder in place of the own driver's.
// A process 300 with thread 301 is registered, so that context switches to
// them keep samples; oprofile's cookies 1 to 4 name a real executable, the
// same marked deleted, a path without a directory and a directory. Whatever
// the words, decoding must end with at most the cursor's QLException and
// never read outside a file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include <boost/date_time/posix_time/time_parsers.hpp>

#include "OprofileSampleDecoder.h"
#include "OwnSampleDecoder.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLSystemId.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLThread.h"

namespace {

using namespace Quellora;

std::string gDirectory;
standin::OwnSampleDecoder* gDecoder;
standin::OprofileSampleDecoder* gOprofile;
boost::shared_ptr<QLSessionConfig> gConfig;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    _QLLogError = _QLPrintError = _QLLogWarning = _QLPrintWarning = false;
    _QLLogDebug = _QLPrintDebug = false;
    char name[] = "/tmp/ql-own-samples-fuzz-XXXXXX";
    if (!::mkdtemp(name)) std::abort();
    gDirectory = name;
    std::atexit([] {
        for (int i = 0; i < 3; ++i) ::unlink((gDirectory + "/" + std::to_string(i)).c_str());
        ::rmdir(gDirectory.c_str());
    });
    const QLProcessId& process = QLProcessId::uniqueProcessId(QLSystemId::currentSystemId(), 300, 5000);
    QLProcess::registerProcess(boost::shared_ptr<QLProcess>(new QLProcess(process, "fuzz", "/usr/bin/fuzz")));
    QLThread::registerThread(boost::shared_ptr<QLThread>(new QLThread(QLThreadId::uniqueThreadId(process, 301, 5000))));
    gConfig.reset(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_OS));
    gDecoder = new standin::OwnSampleDecoder(gConfig);
    gDecoder->setGatherKernelSymbols(false);
    gOprofile = new standin::OprofileSampleDecoder(gConfig);
    gOprofile->setGatherKernelSymbols(false);
    gOprofile->answerCookies({{1, "/usr/bin/sleep"}, {2, "/usr/bin/sleep (deleted)"}, {3, "sleep"}, {4, "/usr/bin"}});
    gOprofile->setTicks(0, 1000000);
    gOprofile->setTimes(boost::posix_time::time_from_string("2026-12-15 10:00:00"),
                        boost::posix_time::time_from_string("2026-12-15 10:00:01"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const unsigned wordSize = (data[0] & 1) ? 8 : 4;
    gConfig->adaptiveEnable = (data[0] & 2) != 0;
    gConfig->sampleLimitEnable = (data[0] & 4) != 0;
    gConfig->sampleLimit = 7;
    const int32_t factor = static_cast<int8_t>(data[0]) >> 3;
    const size_t count = (data[1] & 0x7f) % 3 + 1;
    const bool oprofile = (data[1] & 0x80) != 0;
    data += 2;
    size -= 2;

    std::deque<QLFileBufferId> files;
    const size_t share = size / count;
    for (size_t i = 0; i < count; ++i) {
        const size_t bytes = i + 1 == count ? size - share * i : share;
        QLFileBufferId file;
        file.path = gDirectory + "/" + std::to_string(i);
        std::FILE* out = std::fopen(file.path.c_str(), "wb");
        if (!out) std::abort();
        if (bytes != 0 && std::fwrite(data + share * i, bytes, 1, out) != 1) std::abort();
        std::fclose(out);
        file.recordCount = bytes / wordSize;
        files.push_back(file);
    }
    if (oprofile) {
        gOprofile->resetStore();
        gOprofile->setWordSize(wordSize);
        gOprofile->forgetCookies();
        gOprofile->errors().clear();
        try {
            gOprofile->_processSamples(files);
        } catch (const QLException&) {
        }
        return 0;
    }
    gDecoder->resetStore();
    gDecoder->setWordSize(wordSize);
    gDecoder->setAdaptFactor(factor);
    gDecoder->setStartTick(0);
    gDecoder->errors().clear();
    try {
        gDecoder->_processSamples(files);
    } catch (const QLException&) {
    }
    return 0;
}
