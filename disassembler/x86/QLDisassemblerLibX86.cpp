#include "QLDisassemblerX86/QLDisassemblerLibX86.h"

#include "QLDecodeX86Batches.h"

#include <boost/make_shared.hpp>

#include <cctype>
#include <cstring>

namespace QLDisassemblerLibX86 {

namespace {

// Appends one record per decoder record, both texts lower-cased.
class RecordSink {
public:
    explicit RecordSink(QLDisassemblyX86JNISharedPtrVector& output) : output_(output) {}

    void operator()(const _DecodedInst& decoded) {
        output_.push_back(boost::make_shared<QLDisassemblyX86JNI>(
            LowerCase(decoded.mnemonic), LowerCase(decoded.operands), decoded.offset, decoded.size));
    }

private:
    static std::string LowerCase(const _WString& text) {
        const size_t length = text.length < MAX_TEXT_SIZE ? text.length : MAX_TEXT_SIZE - 1;
        char lower[MAX_TEXT_SIZE];
        for (size_t i = 0; i < length; ++i) lower[i] = static_cast<char>(std::tolower(text.p[i]));
        return std::string(lower, length);
    }

    QLDisassemblyX86JNISharedPtrVector& output_;
};

}  // namespace

bool disassemble(const uint64_t& startAddress, const unsigned char* code, uint64_t length, bool is64Bit,
                 QLDisassemblyX86JNISharedPtrVector& output) {
    output.clear();
    RecordSink sink(output);
    return QLDecodeX86Batches(startAddress, code, length, is64Bit, sink);
}

}  // namespace QLDisassemblerLibX86
