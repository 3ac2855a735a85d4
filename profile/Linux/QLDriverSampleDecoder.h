// What the decoders of the kernel sampling drivers' window files have in
// common: the walk over a file's words, the escape-coded records both
// drivers write (processor, kernel mode, module load, trace begin and end)
// and the stream state they set (thread, processor, mode, trace state, the
// pending sample and its frames), the caches of thread ids and contexts,
// and the report of an abandoned file.
//
// A driver's decoder derives from it as `Derived` and provides
//   bool _wordPair(Cursor& cursor, uint64_t word): a plain word pair, false
//       when the sample limit was reached;
//   bool _driverRecord(Cursor& cursor, uint32_t code): every escape code the
//       base does not decode, false when the file has to be abandoned
//       (`_unknownCode` for a code its driver does not write either).
// One decode owns its decoder; it takes no lock.
#ifndef QLPROFILE_LINUX_QLDRIVERSAMPLEDECODER_H
#define QLPROFILE_LINUX_QLDRIVERSAMPLEDECODER_H

#include <cstdint>
#include <string>
#include <vector>

#include "Linux/QLDriverBufferCursor.h"
#include "Linux/QLDriverEventStream.h"
#include "Linux/QLSampleContextCache.h"
#include "QLCore/QLErrorManager.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLThreadId.h"
#include "QLProfile/QLFileBufferId.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLThread.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"

namespace Quellora {

template <class Derived>
class QLDriverSampleDecoder {
protected:
    typedef QLDriverBufferCursorMapped Cursor;
    typedef QLDriverEventStream Stream;

    // How the records of one file were read.
    enum Reading {
        READ_TO_END,
        // The sample limit was reached: the rest of the file is left.
        READ_TO_LIMIT,
        // A record could not be decoded: the rest of the file is left.
        ABANDONED
    };

    // `debug` is the driver's debug switch; `processors` the count of
    // processor indexes a processor switch may name.
    QLDriverSampleDecoder(QLUniqueCallStackTenureArchiver& store, QLErrorManager& errors, bool debug, bool is64Bit,
                          uint32_t processors, bool limitEnabled, uint64_t limit)
        : store_(store),
          errors_(errors),
          debug_(debug),
          trace_(debug && (_QLLogDebug || _QLPrintDebug)),
          limitEnabled_(limitEnabled),
          limit_(limit),
          wordSize_(is64Bit ? 8 : 4),
          escape_(is64Bit ? ~uint64_t(0) : 0xffffffffull),
          processors_(processors),
          threads_(11) {
        frames_.reserve(64);
    }

    // The thread the drivers name the kernel's idle context (tgid 0, tid 0)
    // by: the kernel process's first thread. False without a kernel
    // process; `thread` is null when it has no thread.
    static bool _kernelThread(bool gatherKernelSymbols, const QLThreadId*& thread) {
        thread = nullptr;
        const boost::shared_ptr<QLProcess> kernel =
            QLProcess::kernelProcessForSystem(QLSystemId::currentSystemId(), gatherKernelSymbols);
        if (!kernel) return false;
        std::vector<boost::shared_ptr<QLThread>> kernelThreads;
        kernel->getThreads(kernelThreads, false, true);
        if (!kernelThreads.empty()) thread = &QLThreadId::uniqueThreadId(kernelThreads.front()->threadId());
        return true;
    }

    // Announces the file; false when it holds no record.
    bool _announceFile(const QLFileBufferId& file) const {
        if (debug_ && _QLPrintDebug) _PRINT(std::string(80, '-'), false);
        QL_LOG_DEBUG("processing file buffer " << file.path << " consisting of " << file.recordCount << " records, "
                                               << file.sampleCount << " samples");
        return file.recordCount != 0;
    }

    Reading _readRecords(Cursor& cursor) {
        uint64_t word = 0;
        while (cursor.nextRecord(word)) {
            if (word != escape_) {
                if (!_derived()._wordPair(cursor, word)) return READ_TO_LIMIT;
                continue;
            }
            if (!_escapeRecord(cursor)) return ABANDONED;
        }
        return READ_TO_END;
    }

    void _reportFinished(const QLFileBufferId& file, const Cursor& cursor) const {
        QL_LOG_DEBUG("finished processing samples from " << file.path << " with " << cursor.index() << " of "
                                                         << file.recordCount << " records processed");
    }

    // An escape-coded record; false when the file has to be abandoned.
    bool _escapeRecord(Cursor& cursor) {
        uint64_t codeWord = 0;
        if (!cursor.nextRecord(codeWord)) {
            QL_LOG_WARNING("[" << cursor.index() << "] unterminated escape code sequence");
            return false;
        }
        const uint32_t code = static_cast<uint32_t>(codeWord);
        switch (code) {
            case Stream::OP_KERNEL_ENTER_SWITCH_CODE:
                if (trace_) QL_LOG_DEBUG("[" << cursor.index() << "] OP_KERNEL_ENTER_SWITCH_CODE");
                kernelMode_ = true;
                return true;
            case Stream::OP_KERNEL_EXIT_SWITCH_CODE:
                if (trace_) QL_LOG_DEBUG("[" << cursor.index() << "] OP_KERNEL_EXIT_SWITCH_CODE");
                kernelMode_ = false;
                return true;
            case Stream::OP_MODULE_LOADED_CODE:
                if (trace_) QL_LOG_DEBUG("OP_MODULE_LOADED_CODE");
                return true;
            case Stream::OP_TRACE_BEGIN_CODE:
                if (trace_) QL_LOG_DEBUG("[" << cursor.index() << "] OP_TRACE_BEGIN_CODE");
                traceState_ = 1;
                return true;
            case Stream::OP_TRACE_END_CODE:
                if (trace_) QL_LOG_DEBUG("[" << cursor.index() << "] OP_TRACE_END_CODE");
                traceState_ = 0;
                return true;
            default: return _derived()._driverRecord(cursor, code);
        }
    }

    // The next word, an argument of the record `name`; false, with a
    // warning, when the file ends before it.
    bool _argument(Cursor& cursor, uint64_t& word, const char* name) const {
        if (cursor.nextRecord(word)) return true;
        QL_LOG_WARNING("[" << cursor.index() << "] " << name << " - unterminated sequence");
        return false;
    }

    bool _unknownCode(uint32_t code) const {
        QL_LOG_WARNING("unknown escape code 0x" << std::hex << code);
        return false;
    }

    // A processor switch: an index beyond the processors counts on
    // processor 0.
    bool _switchProcessor(Cursor& cursor) {
        uint64_t index = 0;
        if (!_argument(cursor, index, "OP_CPU_SWITCH_CODE")) return false;
        const uint32_t cpu = static_cast<uint32_t>(index);
        if (cpu < processors_) {
            if (trace_) QL_LOG_DEBUG("[" << cursor.index() << "] OP_CPU_SWITCH_CODE - cpuIdx: " << cpu);
            processor_ = cpu;
        } else {
            QL_LOG_WARNING("[" << cursor.index()
                               << "] invalid cpu index in CPU_SWITCH_CODE, using cpu index 0 as default: " << cpu);
            processor_ = 0;
        }
        return true;
    }

    // The file is marked corrupted and the recording warned, once.
    void _reportAbandoned(QLFileBufferId& file, const Cursor& cursor) {
        QL_LOG_WARNING("Processing of samples from "
                       << file.path << " was aborted with " << cursor.index() << " of " << file.recordCount
                       << " records processed.  Please send the contents of this file to " << SupportContactAddress()
                       << ".");
        if (!file.corrupted || !errors_.testWarningId(QLSamplerWarningBufferCorrupt)) {
            QL_LOG_ERROR("inconsistent buffer corruption");
            file.corrupted = true;
            errors_.setWarningId(QLSamplerWarningBufferCorrupt);
        }
    }

    QLUniqueCallStackTenureArchiver& store_;
    QLErrorManager& errors_;
    const bool debug_;
    const bool trace_;
    const bool limitEnabled_;
    const uint64_t limit_;
    const uint64_t wordSize_;
    const uint64_t escape_;
    const uint32_t processors_;

    QLNativeThreadMap threads_;
    QLSampleContextCache contexts_;

    const QLThreadId* current_ = &QLThreadId::invalidThreadId();
    uint32_t processor_ = 0;
    bool kernelMode_ = false;
    // 0 outside a trace, 1 once it began (its sample comes next), 2 while
    // its frames come.
    int traceState_ = 0;
    const QLContext* pending_ = nullptr;
    std::vector<uint64_t> frames_;

private:
    Derived& _derived() { return static_cast<Derived&>(*this); }
};

}  // namespace Quellora

#endif
