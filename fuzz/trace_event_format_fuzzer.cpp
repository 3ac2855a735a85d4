// Fuzz target: a kernel tracepoint format file. The input is parsed as one;
// a parse either fails with QLException or yields fields whose texts are
// trimmed and bounded, and every lookup, check and read over a record of the
// input's own bytes stays inside that record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "Linux/QLPerfTraceEventFormat.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "FuzzCheck.h"

namespace {

constexpr char kCheckSubject[] = "trace event format";

bool trimmed(const std::string& text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    return text.empty() || (!space(text.front()) && !space(text.back()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    _QLLogError = _QLPrintError = _QLLogWarning = _QLPrintWarning = _QLLogDebug = _QLPrintDebug = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Quellora::QLPerfTraceEventFormat;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        const QLPerfTraceEventFormat format("/fuzz/format", input);
        CHECK(trimmed(format.name()) && trimmed(format.printFormat()), "name and print format trimmed");
        const int32_t count = static_cast<int32_t>(format.fields().size());
        for (int32_t i = 0; i < count; ++i) {
            const auto& field = format.fields()[static_cast<size_t>(i)];
            CHECK(trimmed(field.name()) && trimmed(field.type()), "field texts trimmed");
            CHECK(field.name().size() + field.type().size() < QLPerfTraceEventFormat::kMaxDeclarationLength,
                  "declaration bounded");
            CHECK(field.offset() <= UINT32_MAX && field.size() <= UINT32_MAX, "32-bit offsets and sizes");
            const int32_t found = format.indexOfField(field.name());
            CHECK(found >= 0 && found <= i, "a field is found by its name");
            // The input itself is the record: reads stay inside it.
            std::string text;
            int64_t value = 0;
            const bool inside = field.offset() + field.size() <= size;
            CHECK(format._checkFieldAtIndex(i, data, size) == inside, "bounds check");
            CHECK(format.readStringField(i, data, size, text) == inside, "string read");
            CHECK(text.size() <= field.size(), "string within its field");
            const bool integer = field.size() == 1 || field.size() == 2 || field.size() == 4 || field.size() == 8;
            CHECK(format.readIntegerField(i, data, size, value) == (inside && integer), "integer read");
        }
        CHECK(format.indexOfField("\x01 no such field") == -1, "missing field");
        CHECK(!format._checkFieldAtIndex(count, data, size), "index past the list");
        std::ostringstream os;
        os << format;
        CHECK(!os.str().empty(), "description");
    } catch (const Quellora::QLException&) {
    }
    return 0;
}
