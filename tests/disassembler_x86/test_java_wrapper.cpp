// The generated Java wrappers from Java: a small program (java/X86WrapperCheck.java)
// compiled at test time against the generated classes decodes byte arrays
// exactly as the library does, keeps records alive through its own shared
// pointers, and sees the documented Java exceptions and texts on misuse.
#include "JavaProgramTest.h"
#include "QLTestSupport.h"
#include "X86TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The class passes itself as the template argument, and programSource is static, so the source's
// name can be had from the type alone, without an instance.
class JavaWrapper : public qltest::JavaProgramTest<JavaWrapper> {
public:
    static std::string programSource() { return "X86WrapperCheck.java"; }
};

// Gives a record the text form the Java program prints, for instance "401001 3 mov|rbp, rsp":
// hexadecimal address without 0x, decimal length, then the mnemonic and operands parted by a bar.
// The switch back to std::dec matters because std::hex stays in force on the stream. A record
// without operands ends in the bar.
std::string Line(const X86Test::Record& r) {
    std::ostringstream out;
    out << std::hex << r.address << std::dec << " " << r.length << " " << r.mnemonic << "|" << r.operands;
    return out.str();
}

TEST_F(JavaWrapper, DecodesAByteArrayAsTheLibraryDoes) {
    X86Test::Section text = X86Test::ElfSection(X86Test::LoadedLibc(), ".text");
    ASSERT_FALSE(text.bytes.empty());
    // The minimum keeps a shorter section at its own size; a plain resize would pad it with zero
    // bytes, which would then be decoded as code.
    text.bytes.resize(std::min<size_t>(text.bytes.size(), 24 * 1024));
    const std::string file = program_->scratch() + "/code.bin";
    X86Test::WriteFile(file, text.bytes);
    struct Case {
        uint64_t start;
        bool is64Bit;
    };
    // A start address with the top bit set travels as a negative Java long.
    for (const Case c : {Case{0xffffffff81000000ull, true}, Case{text.address, false}}) {
        SCOPED_TRACE(c.is64Bit ? "64-bit" : "32-bit");
        bool ok = false;
        const std::vector<X86Test::Record> expected = X86Test::Decode(c.start, text.bytes, c.is64Bit, &ok);
        // An x86 instruction has at most 15 bytes, so a full 24576 bytes decode to at least 1639
        // records and the bound holds in both modes.
        ASSERT_GT(expected.size(), 1024u);
        std::ostringstream start;
        // The address crosses to Java as bare hexadecimal text, ffffffff81000000 for the first
        // case, so the program has to read it as an unsigned number.
        start << std::hex << c.start;
        const std::vector<std::string> lines = RunJava({"decode", file, start.str(), c.is64Bit ? "64" : "32"});
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], std::string("result ") + (ok ? "true " : "false ") + std::to_string(expected.size()));
        // One result line comes before the records. The count is asserted before the loop, which
        // reads lines[i + 1] for each expected record.
        ASSERT_EQ(lines.size(), expected.size() + 1);
        // Stops at the first wrong record, because one wrong length would shift all the records
        // after it.
        for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(lines[i + 1], Line(expected[i])) << "record " << i;
    }
}

TEST_F(JavaWrapper, RecordsPointersAndVectors) {
    // The whole list is compared at once, so the order of the lines and their spacing count too.
    // "empty 0 0 |" is the layout of Line for a record with address 0, length 0 and two empty
    // texts.
    const std::vector<std::string> expected = {
        "empty 0 0 |",        "full ffffffff80001000 4000000000 Mov|eax, 0x1",
        "sized 3 false true", "reserved true 3",
        "cleared 0 true",     "set ret ret",
        "added 4 true",       "kept 401001 3 mov|rbp, rsp",
        "reset true",         "partial true 1",
        "none true 0",
    };
    EXPECT_EQ(RunJava({"objects"}), expected);
}

TEST_F(JavaWrapper, MisuseRaisesJavaExceptionsWithTheirTexts) {
    const std::string outOfRange = "java.lang.IndexOutOfBoundsException vector index out of range";
    const std::vector<std::string> expected = {
        "null-vector java.lang.NullPointerException "
        "QLDisassemblerLibX86::QLDisassemblyX86JNISharedPtrVector & reference is null",
        "null-code java.lang.NullPointerException null array",
        "long-count java.lang.IndexOutOfBoundsException length exceeds the byte array",
        "negative-count java.lang.IndexOutOfBoundsException length exceeds the byte array",
        "get-empty " + outOfRange,
        "get-end " + outOfRange,
        "get-negative " + outOfRange,
        "set-end " + outOfRange,
        "add-null java.lang.NullPointerException",
        "null-text java.lang.NullPointerException null string",
        "size 2",
        "size-after none",
    };
    std::vector<std::string> lines = RunJava({"exceptions"});
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // The null element's text is the generator's own; only its kind is fixed.
        if (expected[i].rfind("add-null", 0) == 0) lines[i] = lines[i].substr(0, expected[i].size());
        // By now the add-null line is cut to the length of its expected text. substr accepts a
        // line shorter than that, so such a line fails the comparison here instead of throwing.
        EXPECT_EQ(lines[i], expected[i]);
    }
}

TEST_F(JavaWrapper, EmptyPointersAndDeletedObjectsRaiseJavaExceptions) {
    const std::string empty = "java.lang.NullPointerException QLDisassemblyX86JNISharedPtr is empty";
    auto deleted = [](const std::string& className) {
        return "java.lang.IllegalStateException " + className + " has been deleted";
    };
    // Each pair holds a label and what follows it on the line; an empty second part means that the
    // label is the whole line.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty-mnemonic", empty},
        {"empty-operands", empty},
        {"empty-address", empty},
        {"empty-length", empty},
        {"empty-ref", empty},
        {"get null", ""},
        {"empty-get", "none"},
        {"deref null", ""},
        {"empty-deref", "none"},
        {"empty-reset", "none"},
        {"element-mnemonic", empty},
        {"element-length", empty},
        {"deleted-record", deleted("QLDisassemblyX86JNI")},
        {"deleted-pointer-get", deleted("QLDisassemblyX86JNISharedPtr")},
        {"deleted-pointer-length", deleted("QLDisassemblyX86JNISharedPtr")},
        {"deleted-vector-size", deleted("QLDisassemblyX86JNISharedPtrVector")},
        {"deleted-vector-get", deleted("QLDisassemblyX86JNISharedPtrVector")},
        {"deleted-vector-add", deleted("QLDisassemblyX86JNISharedPtrVector")},
        // A deleted vector handed to disassemble is a null reference.
        {"deleted-vector-decode",
         "java.lang.NullPointerException "
         "QLDisassemblerLibX86::QLDisassemblyX86JNISharedPtrVector & reference is null"},
        {"deleted-again", "none"},
    };
    std::vector<std::string> expected;
    // {"empty-get", "none"} becomes "empty-get none", while {"get null", ""} stays "get null"
    // without a trailing space.
    for (const auto& c : cases) expected.push_back(c.second.empty() ? c.first : c.first + " " + c.second);
    EXPECT_EQ(RunJava({"gone"}), expected);
}

}  // namespace
