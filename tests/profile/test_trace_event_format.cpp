// Tracepoint format files: the parse of each line kind, the field lookups and
// bounds-checked reads, bad files; and every format file of the running
// kernel against an independent parser (python3), their "id" files and what
// perf records for the three tracepoints the perf back end decodes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Capabilities.h"
#include "Commands.h"
#include "Files.h"
#include "LogCapture.h"
#include "Linux/QLPerfTraceEventFormat.h"
#include "QLCore/QLException.h"
#include "TempDir.h"
#include "Text.h"

using namespace Quellora;

namespace {

// Sample of a scheduler tracepoint's format file, written out so the parse can be checked without
// a kernel. Its eight fields get indexes 0 to 7 in file order, the blank lines taking none:
// common_pid is 3, prev_comm[16] is 4 and next_comm[16] is 7. prev_pid ends at byte 28 while
// prev_state starts at 32, so offsets must come from the file and not from adding up sizes. The
// print fmt line ends in a blank that the parse has to trim.
const char* const SchedSwitch =
    "name: sched_switch\n"
    "ID: 372\n"
    "format:\n"
    "\tfield:unsigned short common_type;\toffset:0;\tsize:2;\tsigned:0;\n"
    "\tfield:unsigned char common_flags;\toffset:2;\tsize:1;\tsigned:0;\n"
    "\tfield:unsigned char common_preempt_count;\toffset:3;\tsize:1;\tsigned:0;\n"
    "\tfield:int common_pid;\toffset:4;\tsize:4;\tsigned:1;\n"
    "\n"
    "\tfield:char prev_comm[16];\toffset:8;\tsize:16;\tsigned:0;\n"
    "\tfield:pid_t prev_pid;\toffset:24;\tsize:4;\tsigned:1;\n"
    "\tfield:long prev_state;\toffset:32;\tsize:8;\tsigned:1;\n"
    "\tfield:char next_comm[16];\toffset:40;\tsize:16;\tsigned:0;\n"
    "\n"
    "print fmt: \"prev_comm=%s prev_pid=%d\", REC->prev_comm, REC->prev_pid \n";

// Parses the contents and returns the message of the QLException thrown, or an empty string when
// the parse succeeds. Another exception type comes back with "other: " in front, so it can't match
// an expected message and still shows its text in the failure. The default path is the one that
// the expected messages in BadFieldLinesFailTheParse end with.
std::string parseError(const std::string& contents, const std::string& path = "/fixture/format") {
    try {
        QLPerfTraceEventFormat format(path, contents);
    } catch (const QLException& e) {
        return e.message;
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "";
}

// Goes through the stream operator, so comparing the result checks the whole printed layout: the
// header line, one tab-indented line per field, then the print format.
std::string description(const QLPerfTraceEventFormat& format) {
    std::ostringstream os;
    os << format;
    return os.str();
}

TEST(TraceEventFormat, ParsesTheKernelsLayout) {
    const QLPerfTraceEventFormat format("/x/format", SchedSwitch);
    EXPECT_EQ(format.path(), "/x/format");
    EXPECT_EQ(format.name(), "sched_switch");
    EXPECT_EQ(format.id(), 372u);
    ASSERT_EQ(format.fields().size(), 8u);
    EXPECT_EQ(format.printFormat(), "\"prev_comm=%s prev_pid=%d\", REC->prev_comm, REC->prev_pid");
    std::ostringstream pid;
    // A field prints its offset in hexadecimal and its length in decimal, so prev_comm[16] at byte
    // 8 reads "offset:0x8 length:16".
    pid << format.fields()[3];
    EXPECT_EQ(pid.str(), "name:common_pid type:int offset:0x4 length:4 signed:1");
    const QLPerfTraceEventField& comm = format.fields()[4];
    // The declaration is split at its last blank: "char prev_comm[16]" gives type "char" and a
    // name that keeps the array suffix. The same split leaves "unsigned short" whole as the type
    // of common_type.
    EXPECT_EQ(comm.name(), "prev_comm[16]");
    EXPECT_EQ(comm.type(), "char");
    EXPECT_EQ(comm.offset(), 8u);
    EXPECT_EQ(comm.size(), 16u);
    EXPECT_FALSE(comm.isSigned());
    EXPECT_EQ(format.fields()[0].type(), "unsigned short");
    // Exact names only; the patterns the scheduler records use.
    EXPECT_EQ(format.indexOfField("prev_comm"), -1);
    // The lookup returns the position in fields(), or -1 when nothing matches. Callers need the
    // full declared name with its array size, and case counts, so PREV_PID isn't found.
    EXPECT_EQ(format.indexOfField("prev_comm[16]"), 4);
    EXPECT_EQ(format.indexOfField("PREV_PID"), -1);
    // The pattern leaves the array length open, so a caller can find the field without knowing the
    // size this kernel declares.
    EXPECT_EQ(format.indexOfFieldRegex("prev_comm\\[.*\\]"), 4);
    EXPECT_EQ(format.indexOfFieldRegex("next_comm\\[.*\\]"), 7);
    EXPECT_EQ(format.indexOfFieldRegex("prev_"), -1);  // a whole-name match, not a search
    EXPECT_EQ(description(format),
              "path:/x/format name:sched_switch - id:372\n"
              "\tname:common_type type:unsigned short offset:0x0 length:2 signed:0\n"
              "\tname:common_flags type:unsigned char offset:0x2 length:1 signed:0\n"
              "\tname:common_preempt_count type:unsigned char offset:0x3 length:1 signed:0\n"
              "\tname:common_pid type:int offset:0x4 length:4 signed:1\n"
              "\tname:prev_comm[16] type:char offset:0x8 length:16 signed:0\n"
              "\tname:prev_pid type:pid_t offset:0x18 length:4 signed:1\n"
              "\tname:prev_state type:long offset:0x20 length:8 signed:1\n"
              "\tname:next_comm[16] type:char offset:0x28 length:16 signed:0\n"
              "\tprint fmt:\"prev_comm=%s prev_pid=%d\", REC->prev_comm, REC->prev_pid\n");
    // A null shared pointer prints nothing and must not be dereferenced by the stream operator.
    boost::shared_ptr<QLPerfTraceEventFormat> none;
    std::ostringstream empty;
    empty << none;
    EXPECT_EQ(empty.str(), "");
}

// Feeds short contents to the parser and compares name, ID and the printed form of the fields.
// None of these shapes may throw, which sets them apart from the field lines in the next test.
TEST(TraceEventFormat, LineShapes) {
    struct Case {
        const char* what;
        const char* contents;
        const char* name;
        uint64_t id;
        std::vector<std::string> fields;  // description of each
    };
    // All 64 bits set is the value of an ID that was never given. An ID too large for 64 bits
    // saturates to the same number, so the two cases can't be told apart by id().
    const uint64_t none = ~uint64_t(0);
    // Signedness is any non-zero number: "signed:-3;" gives 1, while a missing attribute or
    // "signed:yes;" gives 0 without failing the line. An ID is read from its leading digits, so
    // "ID:2junk" is 2 and "ID: none" is 0, which differs from the all-ones value of a file with no
    // ID line.
    const std::vector<Case> cases = {
        {"no signed attribute",
         "name: old\nID: 7\n\tfield:int a;\toffset:0;\tsize:4;\n",
         "old",
         7,
         {"name:a type:int offset:0x0 length:4 signed:0"}},
        {"array declaration",
         "field:unsigned long args[6];\toffset:16;\tsize:48;\tsigned:0;",
         "",
         none,
         {"name:args[6] type:unsigned long offset:0x10 length:48 signed:0"}},
        {"no white space at all",
         "field:int x;offset:1;size:2;signed:-3;",
         "",
         none,
         {"name:x type:int offset:0x1 length:2 signed:1"}},
        {"a broken signed attribute leaves it unsigned",
         "\tfield:int x;\toffset:1;\tsize:2;\tsigned:yes;",
         "",
         none,
         {"name:x type:int offset:0x1 length:2 signed:0"}},
        {"later name and ID replace earlier ones", "name: a\nID: 1\nname:  b \t\nID:2junk\n", "b", 2, {}},
        {"ID without digits reads 0", "ID: none\n", "", 0, {}},
        {"an ID too large saturates", "ID: 99999999999999999999999\n", "", none, {}},
        {"lines without a colon and the format key", "format:\n\nrandom words\n", "", none, {}},
        {"carriage returns are trimmed", "name: crlf\r\nID: 9\r\n", "crlf", 9, {}},
        {"last line without a line feed", "ID: 5\nname: last", "last", 5, {}},
        {"empty file", "", "", none, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QLPerfTraceEventFormat format("/f", c.contents);
        EXPECT_EQ(format.name(), c.name);
        EXPECT_EQ(format.id(), c.id);
        // The sizes must agree before the loop, which indexes both lists with the same i; a
        // mismatch ends the test here.
        ASSERT_EQ(format.fields().size(), c.fields.size());
        for (size_t i = 0; i < c.fields.size(); ++i) {
            std::ostringstream os;
            // Writes the field's text straight to the stream, the same form that the stream
            // operator gives in the test above.
            format.fields()[i].getDescription(os);
            EXPECT_EQ(os.str(), c.fields[i]);
        }
    }
    // A missing ID prints as 2^64 - 1.
    EXPECT_EQ(description(QLPerfTraceEventFormat("/f", "name: n\n")),
              "path:/f name:n - id:18446744073709551615\n\tprint fmt:\n");
}

// A line that begins as a field but can't be read in full fails the whole parse, rather than
// leaving out one field and shifting the indexes of those after it. The message must give the
// line, counted from 1, and the path.
TEST(TraceEventFormat, BadFieldLinesFailTheParse) {
    // The declaration here is the text between "field:" and the first semicolon: 290 + 2 = 292
    // characters, which must be refused.
    const std::string longDeclaration = "field:" + std::string(290, 'x') + " y;\toffset:0;\tsize:4;\tsigned:0;";
    // The accepted counterpart: 253 + 2 = 255 characters still parse. Together the two strings
    // hold the length limit between 255 and 291 characters.
    const std::string fitting = "field:" + std::string(253, 'x') + " y;\toffset:0;\tsize:4;\tsigned:0;";
    EXPECT_EQ(parseError("name: a\n" + fitting), "");
    struct Case {
        std::string what;
        std::string contents;
        int line;
    };
    const std::vector<Case> cases = {
        {"a 300-character declaration", "name: a\n\n" + longDeclaration + "\n", 3},
        {"a field key of another shape", "ID: 1\n\tfield special: something\n", 2},
        {"no offset", "\tfield:int a;\tsize:4;\n", 1},
        {"no size", "\tfield:int a;\toffset:4;\n", 1},
        {"a negative offset", "\tfield:int a;\toffset:-4;\tsize:4;\n", 1},
        {"an offset beyond 32 bits", "\tfield:int a;\toffset:4294967296;\tsize:4;\n", 1},
        {"an empty declaration", "\tfield:;\toffset:0;\tsize:4;\n", 1},
        {"a declaration without a blank", "name: n\n\n\n\tfield:int;\toffset:0;\tsize:4;\tsigned:1;\n", 4},
        {"a NUL ends the line", std::string("\tfield:int a;\toffset:4;\0\tsize:4;\n", 32), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parseError(c.contents),
                  "failed to parse field at line " + std::to_string(c.line) + " in /fixture/format");
    }
    EXPECT_EQ(parseError("x", "/no/such/format"), "");  // contents given: nothing is opened
    // With a path alone the constructor opens the file itself, and a failure to open must throw
    // rather than give an empty format.
    try {
        QLPerfTraceEventFormat format("/no/such/dir/format");
        // Reached only when the constructor returns; without it the test would pass although
        // nothing was thrown.
        ADD_FAILURE() << "no exception";
    } catch (const QLException& e) {
        EXPECT_EQ(e.message, "failed to open event format at /no/such/dir/format");
        EXPECT_EQ(e.file, "Linux/QLPerfTraceEventFormat");
    }
}

// Reads fields of several sizes from one raw record. A read must succeed only when offset + size
// fits in the length passed in, and a failed read must leave the output variable as it was.
TEST(TraceEventFormat, ReadsFieldsOnlyInsideTheRecord) {
    // Fields are packed without padding, so the int at 18 is not on a 4-byte boundary and the
    // reads must cope with any offset. The last field has size 3, which suits a string but is no
    // integer width.
    const QLPerfTraceEventFormat format("/f",
                                        "\tfield:char s[16];\toffset:0;\tsize:16;\tsigned:0;\n"
                                        "\tfield:char b;\toffset:16;\tsize:1;\tsigned:1;\n"
                                        "\tfield:unsigned char u;\toffset:17;\tsize:1;\tsigned:0;\n"
                                        "\tfield:int i;\toffset:18;\tsize:4;\tsigned:1;\n"
                                        "\tfield:short h;\toffset:22;\tsize:2;\tsigned:1;\n"
                                        "\tfield:u64 q;\toffset:24;\tsize:8;\tsigned:0;\n"
                                        "\tfield:char t[3];\toffset:32;\tsize:3;\tsigned:0;\n");
    // Exactly as long as the layout needs: the last field starts at 32 and takes 3 bytes, which
    // makes 35.
    unsigned char record[35];
    // Fills the field to its last byte and leaves no room for a terminator, so the string read has
    // to stop at the field size instead of running on into byte 16.
    std::memcpy(record, "0123456789abcdef", 16);
    record[16] = 0xff;
    record[17] = 0xff;
    std::memset(record + 18, 0xff, 4);
    // The bytes 00 80 are 0x8000 on a little-endian machine, which is -32768 as a signed short.
    record[22] = 0x00;
    record[23] = 0x80;
    const uint64_t q = 0x1122334455667788ull;
    std::memcpy(record + 24, &q, 8);
    // Copies three bytes, the terminator included, so this string ends before its field does.
    std::memcpy(record + 32, "ab", 3);

    // Has to be in place before the failing reads below, since their log messages are checked at
    // the end.
    qltest::LogCapture log;
    std::string s = "unchanged";
    EXPECT_TRUE(format.readStringField(0, record, sizeof record, s));
    EXPECT_EQ(s, "0123456789abcdef");  // no NUL: all 16 bytes
    int64_t v = 7;
    EXPECT_TRUE(format.readIntegerField(1, record, sizeof record, v));
    EXPECT_EQ(v, -1);
    // The same byte 0xff as in the field before, but declared unsigned: it widens to 255, where
    // the signed one gave -1.
    EXPECT_TRUE(format.readIntegerField(2, record, sizeof record, v));
    EXPECT_EQ(v, 255);
    EXPECT_TRUE(format.readIntegerField(3, record, sizeof record, v));
    EXPECT_EQ(v, -1);
    uint32_t narrow = 0;
    // The value is sign-extended first and then stored in the caller's type: -32768 in an unsigned
    // 32-bit variable is 0xffff8000.
    EXPECT_TRUE(format.readIntegerField(4, record, sizeof record, narrow));
    EXPECT_EQ(narrow, 0xffff8000u);
    uint64_t wide = 0;
    EXPECT_TRUE(format.readIntegerField(5, record, sizeof record, wide));
    EXPECT_EQ(wide, q);
    // The field ends exactly at the record's end; one byte short fails.
    EXPECT_TRUE(format.readStringField(6, record, sizeof record, s));
    EXPECT_EQ(s, "ab");
    EXPECT_TRUE(format._checkFieldAtIndex(6, record, 35));
    s = "kept";
    // Offset 32 plus size 3 is 35, one more than the 34 bytes offered, so the read fails and s
    // keeps its old text.
    EXPECT_FALSE(format.readStringField(6, record, 34, s));
    EXPECT_EQ(s, "kept");
    // A NUL in the first byte makes the string empty, yet the read still succeeds: an empty value
    // is not an error.
    record[0] = 0;
    EXPECT_TRUE(format.readStringField(0, record, sizeof record, s));
    EXPECT_EQ(s, "");
    v = 42;
    EXPECT_FALSE(format.readIntegerField(6, record, sizeof record, v));  // size 3
    EXPECT_FALSE(format.readIntegerField(7, record, sizeof record, v));  // index == count
    EXPECT_FALSE(format.readIntegerField(-1, record, sizeof record, v));
    // The 8-byte field at 24 needs 32 bytes. The buffer really is longer, so this shows that the
    // length argument decides.
    EXPECT_FALSE(format.readIntegerField(5, record, 31, v));
    // Still the value set before the four failed integer reads, so none of them wrote to it.
    EXPECT_EQ(v, 42);
    const std::string text = log.stop();
    EXPECT_NE(text.find("field contents out of data range for name:t[3] type:char offset:0x20 length:3 signed:0"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("unsupported integer field length: 3 in name:t[3]"), std::string::npos) << text;
    EXPECT_NE(text.find("field index 7 of out range"), std::string::npos) << text;
    EXPECT_NE(text.find("field index -1 of out range"), std::string::npos) << text;
    // One log entry for each failed read: the string in 34 bytes, the 3-byte integer, the indexes
    // 7 and -1, and the 8-byte field in 31 bytes. Another failing read added above this changes
    // the count.
    EXPECT_EQ(qltest::countOccurrences(text, "Linux/QLPerfTraceEventFormat"), 5u) << text;
}

// --- the running kernel ---------------------------------------------------------

// One line per format file, sorted: the path, the name, the id, then
// name|type|offset|size|signed of each field, all tab-separated; with
// --ids, the id file beside each format file instead ("-" when it has none).
const char* const PythonParser = R"PY(
import os, re, sys
field = re.compile(r'\s*field:([^;]*);\s*offset:(\d+);\s*size:(\d+);(?:\s*signed:([-+]?\d+);)?')
ids = sys.argv[1] == '--ids'
out = []
for dirpath, dirnames, filenames in os.walk(sys.argv[2]):
    if 'format' not in filenames:
        continue
    path = os.path.join(dirpath, 'format')
    if ids:
        try:
            with open(os.path.join(dirpath, 'id')) as f:
                out.append(path + '\t' + f.read().strip())
        except FileNotFoundError:
            out.append(path + '\t-')
        continue
    name, ident, fields = '', 18446744073709551615, []
    with open(path, 'rb') as f:
        for raw in f.read().decode('latin-1').split('\n'):
            if raw.startswith('name:'):
                name = raw[5:].strip()
            elif raw.startswith('ID:'):
                ident = int(raw[3:].strip())
            else:
                m = field.match(raw)
                if m:
                    decl = m.group(1)
                    cut = max(decl.rfind(' '), decl.rfind('\t'))
                    fields.append('|'.join([decl[cut:].strip(), decl[:cut].strip(), m.group(2), m.group(3),
                                            '1' if m.group(4) and int(m.group(4)) != 0 else '0']))
    out.append('\t'.join([path, name, str(ident)] + fields))
for line in sorted(out):
    print(line)
)PY";

// In one private debugfs mount: both parsers over every format file of the
// kernel, the id files, and perf's own view of the three tracepoints the
// back end records.
class KernelFormats : public ::testing::Test {
protected:
    // Runs once for the suite, because mounting and walking the whole tree is costly. It leaves
    // its results as files in dir_, which the tests then read; any reason not to run goes into
    // skip_ instead of failing here.
    static void SetUpTestSuite() {
        dir_ = new qltest::TempDir;
        std::string missing = qltest::missingMountNamespaces();
        // Python is looked for only when mount namespaces are available, so the first obstacle
        // found is the one reported.
        if (missing.empty() && qltest::findOnPath("python3").empty())
            missing = qltest::missingTool("python3", "python3");
        if (!missing.empty()) {
            skip_ = new std::string(missing);
            return;
        }
        qltest::writeFile(dir_->file("parse.py"), PythonParser);
        const std::string events = "/sys/kernel/debug/tracing/events";
        const std::string data = dir_->file("perf.data");
        // The debugfs mount lives only in the script's own namespace, so whatever the tests need
        // must be copied out before it ends: both parsers' listings, the id list and the three
        // tracepoints' format and id files. "set -e" stops at a failed mount or parser, so a
        // partial listing isn't compared. Without an executable /usr/bin/perf its block is passed
        // over, and evlist and fields are not written.
        const std::string script =
            "set -e\nmount -t debugfs none /sys/kernel/debug\n"
            "python3 " +
            dir_->file("parse.py") + " --fields " + events + " > " + dir_->file("python") + "\n" + "python3 " +
            dir_->file("parse.py") + " --ids " + events + " > " + dir_->file("ids") + "\n" +
            QL_PERF_PROBE_PATH " formats " + events + " > " + dir_->file("ours") + "\n" +
            "for f in sched/sched_switch raw_syscalls/sys_enter raw_syscalls/sys_exit; do mkdir -p " +
            dir_->file("three") + "/$f; cat " + events + "/$f/format > " + dir_->file("three") + "/$f/format; cat " +
            events + "/$f/id > " + dir_->file("three") + "/$f/id; done\n" +
            "if [ -x /usr/bin/perf ]; then /usr/bin/perf record -q -e sched:sched_switch -e raw_syscalls:sys_enter "
            "-e raw_syscalls:sys_exit -o " +
            data + " -- true && /usr/bin/perf evlist -v -i " + data + " > " + dir_->file("evlist") +
            " && /usr/bin/perf evlist --trace-fields -i " + data + " > " + dir_->file("fields") + "; fi\n";
        const qltest::CommandResult r = qltest::runInMountNamespace(script);
        // A failed script becomes a skip with its error output as the reason, since mounting
        // debugfs depends on the rights of the machine running the tests.
        if (r.status != 0) skip_ = new std::string("tracing tree not read: " + r.err);
    }
    // Sets both pointers back to null after deleting them, so that a repeated run of the suite in
    // one process starts without a stale skip reason.
    static void TearDownTestSuite() {
        delete dir_;
        delete skip_;
        dir_ = nullptr;
        skip_ = nullptr;
    }
    // A skip in SetUp keeps the test body from running, so the bodies may take the output files of
    // the script for granted, apart from those of perf.
    void SetUp() override {
        if (skip_) GTEST_SKIP() << *skip_;
    }
    // Directory of the copied format and id files, not the live tree, which is out of reach once
    // the script has ended.
    static std::string events() { return dir_->file("three"); }

    static qltest::TempDir* dir_;
    // Null means the tests can run; otherwise it holds the reason they are skipped.
    static std::string* skip_;
};
qltest::TempDir* KernelFormats::dir_ = nullptr;
std::string* KernelFormats::skip_ = nullptr;

// Compares the two listings line by line. Both have to use the same tab-separated layout and the
// same sorting by path, so that line i describes the same format file in each.
TEST_F(KernelFormats, EveryFormatFileAgreesWithAnIndependentParser) {
    const std::vector<std::string> ours = qltest::lines(qltest::readFile(dir_->file("ours")));
    const std::vector<std::string> python = qltest::lines(qltest::readFile(dir_->file("python")));
    // Must stop the test on a mismatch, because the loop below indexes python with positions from
    // ours.
    ASSERT_EQ(ours.size(), python.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], python[i]);
    // Each id file holds the format's ID (ftrace's own events have none).
    const std::vector<std::string> ids = qltest::lines(qltest::readFile(dir_->file("ids")));
    ASSERT_EQ(ids.size(), ours.size());
    size_t withId = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        // Each line is the path, a tab and the id, with "-" standing for a directory without an id
        // file.
        const std::string id = ids[i].substr(ids[i].find('\t') + 1);
        if (id == "-") continue;
        ++withId;
        std::vector<std::string> cells;
        // Cells 0, 1 and 2 are path, name and ID. An empty name still takes up a cell, so the ID
        // stays at index 2.
        std::istringstream split(ours[i]);
        for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
        ASSERT_GE(cells.size(), 3u);
        EXPECT_EQ(cells[2], id) << cells[0];
    }
    // This kernel has thousands; a tree of a few would mean the walk failed.
    EXPECT_GT(ours.size(), 100u);
    // Guards against an empty comparison: were nearly all id files missing, the loop above would
    // skip its way through and pass.
    EXPECT_GT(withId, ours.size() / 2);
    std::cout << "format files compared: " << ours.size() << " (" << withId << " with an id file)" << std::endl;
}

// Checks the parsed formats against perf's own record of the same events: first each ID against
// the event's config value, then the scheduler record's field names and their order.
TEST_F(KernelFormats, ThePerfTracepointsMatchWhatPerfRecords) {
    const std::string evlist = qltest::readFile(dir_->file("evlist"));
    if (evlist.empty()) GTEST_SKIP() << "perf could not record the tracepoints here";
    // Maps perf's event name, with a colon, to the directory below the events tree, with a slash.
    const std::map<std::string, std::string> tracepoints = {{"sched:sched_switch", "sched/sched_switch"},
                                                            {"raw_syscalls:sys_enter", "raw_syscalls/sys_enter"},
                                                            {"raw_syscalls:sys_exit", "raw_syscalls/sys_exit"}};
    for (const auto& t : tracepoints) {
        SCOPED_TRACE(t.first);
        const QLPerfTraceEventFormat format(events() + "/" + t.second + "/format");
        EXPECT_EQ(format.name(), t.second.substr(t.second.find('/') + 1));
        EXPECT_EQ(std::to_string(format.id()), qltest::trimmed(qltest::readFile(events() + "/" + t.second + "/id")));
        std::ostringstream config;
        config << t.first << ": type: 2, size: "
               << "";
        // The colon and blank after the name make sure that the event's own entry is found; the
        // config search then starts from there, so it can't pick up that of an earlier event.
        const size_t at = evlist.find(t.first + ": ");
        ASSERT_NE(at, std::string::npos) << evlist;
        const size_t c = evlist.find("config: 0x", at);
        ASSERT_NE(c, std::string::npos);
        // For a tracepoint, perf keeps the tracepoint's ID in config. "config: 0x" is 10
        // characters long, and the conversion stops at the first character that is no hexadecimal
        // digit. An ID of 372 would be listed as 0x174.
        EXPECT_EQ(std::stoull(evlist.substr(c + 10), nullptr, 16), format.id());
    }
    // perf lists the fields after the common ones, without array sizes.
    const QLPerfTraceEventFormat sched(events() + "/sched/sched_switch/format");
    std::string ours;
    for (const QLPerfTraceEventField& f : sched.fields()) {
        // Searching backwards from position 0 can only match at the start, so this tests for the
        // prefix.
        if (f.name().rfind("common_", 0) == 0) continue;
        // "prev_comm[16]" becomes "prev_comm". A name without a bracket is kept whole, as find
        // then returns npos and substr takes everything.
        ours += (ours.empty() ? "" : ",") + f.name().substr(0, f.name().find('['));
    }
    const std::string fields = qltest::readFile(dir_->file("fields"));
    // The line feed at the end makes the list complete: a further field known to perf but missing
    // from the parse would fail the search.
    EXPECT_NE(fields.find("sched:sched_switch: trace_fields: " + ours + "\n"), std::string::npos) << fields;
}

}  // namespace
