/*
 * Exercises QLSourceFile, the record that holds a source file's text and modification time,
 * against real files, FIFOs and devices in a temporary directory. Constructing a record reads the
 * file. Registering it puts it in a static registry keyed by file id, which the fixture flushes
 * around each test so that records do not carry over. Reads that could block on a FIFO run on a
 * helper thread with a time limit. The last two tests work as a pair: the parent starts this same
 * binary as a child with real user nobody and effective user root, and hands it the directory
 * through an environment variable.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "ArchiveDocuments.h"
#include "QLCore/QLData.h"
#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLException.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemId.h"
#include "QLSymbol/QLSourceFile.h"
#include "QLSymbol/QLSourceLocationMap.h"
#include "QLTestSupport.h"

using namespace Quellora;
using qltest::ReadDocument;
using qltest::ThrownMessage;
using qltest::WellFormed;
using qltest::WriteDocument;

namespace {

// A directory that user nobody can enter, removed with its contents.
class TempDir {
public:
    TempDir() {
        // If this throws, the destructor does not run, because the object was never completed. The
        // chmod below sets 0755 outright, so entry for other users does not depend on the mode the
        // directory was created with.
        if (!CreateTempDirectory(path_, "ql-source-file")) throw std::runtime_error("no temporary directory");
        ::chmod(path_.c_str(), 0755);
    }
    ~TempDir() { DirectoryRemove(path_, true); }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name, const std::string& contents, mode_t mode = 0644) const {
        const std::string p = path_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the contents are written
        // out before the mode changes. chmod ignores the umask, which makes the mode exact.
        std::ofstream(p, std::ios::binary) << contents;
        ::chmod(p.c_str(), mode);
        return p;
    }
    std::string fifo(const std::string& name) const {
        const std::string p = path_ + "/" + name;
        // mkfifo's mode is reduced by the umask, so chmod sets it again. With 0666 user nobody may
        // open the FIFO, and a missing text cannot be put down to permissions.
        if (::mkfifo(p.c_str(), 0666) != 0) throw std::runtime_error("mkfifo failed");
        ::chmod(p.c_str(), 0666);
        return p;
    }

private:
    std::string path_;
};

// A null pointer and an empty blob both give an empty string, so tests that must tell them apart
// compare the pointers. The explicit size keeps NUL bytes in the text.
std::string textOf(const boost::shared_ptr<QLData>& data) {
    return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->size()) : std::string();
}

// The file's modification time as the record writes it: ISO extended, whole
// seconds with ".0".
std::string isoModificationTime(const std::string& path) {
    // The time is formatted in UTC, not local time: a modification time of 0 gives
    // "1970-01-01T00:00:00.0". A path that cannot be examined gives an empty string.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return "";
    struct tm parts;
    ::gmtime_r(&st.st_mtime, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return std::string(text) + ".0";
}

// Runs body on a thread of its own; when it has not finished after a long
// while (it waits on a FIFO), a writer opens and closes the FIFO to release
// it, and the test fails.
template <class F>
void finishesWithoutWaiting(const std::string& fifo, F body) {
    // The launch policy forces a real thread. A deferred task would make wait_for return at once
    // with a status other than ready, and so count as a hang.
    std::future<void> done = std::async(std::launch::async, body);
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Opening the write end releases a reader blocked in open. With O_NONBLOCK this open fails
        // when there is no reader, so the test itself cannot hang here.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        ADD_FAILURE() << "reading the source " << fifo << " waited on the FIFO";
    }
    // Waits for the body to end, so what it captured by reference stays valid, and rethrows an
    // exception it threw.
    done.get();
}

// Each test gets a fixture object of its own, and with it a new directory. The registry outlives
// the fixture, hence the flush on both sides.
class SourceFileTest : public ::testing::Test {
protected:
    void SetUp() override { QLSourceFile::flushRegisteredSourceFiles(); }
    void TearDown() override { QLSourceFile::flushRegisteredSourceFiles(); }
    TempDir dir_;
};

}  // namespace

// Bytes come back unchanged (no line-end or character-set decoding), with
// the file's modification time in whole seconds.
TEST_F(SourceFileTest, TextEqualsTheFile) {
    // The length is given because a plain literal would end at the NUL. The 29 bytes are 27
    // characters of C text with both line-end styles, then the NUL and 0xff, which is not valid
    // UTF-8.
    const std::string contents = std::string("int main() {\r\n\treturn 0;\n}\n\0\xff\xfe tail", 29);
    const std::string path = dir_.file("main.c", contents);
    const QLFileId& id = QLFileId::uniqueFileId(path);
    QLSourceFile source(id, "");
    // Compares addresses: the record must refer to the uniqued id object itself, not to an equal
    // copy.
    EXPECT_EQ(&source.sourceFileId(), &id);
    EXPECT_EQ(textOf(source.source()), contents);
    EXPECT_EQ(source.sourceFileModifiedTime(), FileModifiedTime(path));
    EXPECT_EQ(source.modifiedTimeAsString(), isoModificationTime(path));
}

// A given path is read in place of the id's own path; the id stays.
TEST_F(SourceFileTest, PathReadInPlaceOfTheIdsPath) {
    // Both files exist with different texts, so the text read shows which of them was opened.
    const std::string named = dir_.file("named.c", "named");
    const std::string other = dir_.file("other.c", "other text");
    const QLFileId& id = QLFileId::uniqueFileId(named);
    QLSourceFile source(id, other);
    EXPECT_EQ(source.sourceFileId(), id);
    EXPECT_EQ(textOf(source.source()), "other text");
}

// Files without text give the shared empty blob, never a wait on a FIFO.
TEST_F(SourceFileTest, FilesWithoutText) {
    const std::string fifo = dir_.fifo("pipe.c");
    struct Case {
        const char* what;
        std::string path;
        // Whether a modification time is expected. Only the missing file has none; the others can
        // be examined even though they yield no text.
        bool timeKnown;
    } cases[] = {
        {"missing file", dir_.path() + "/missing.c", false},
        {"empty file", dir_.file("empty.c", ""), true},
        {"directory", dir_.path(), true},
        {"character device", "/dev/zero", true},
        {"FIFO", fifo, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boost::shared_ptr<QLSourceFile> source;
        // The constructor does the reading, so it has to run inside the guarded body. The result
        // lands in the outer pointer, which is read only after the helper has waited for the
        // thread.
        finishesWithoutWaiting(fifo, [&] { source.reset(new QLSourceFile(QLFileId::uniqueFileId(c.path), "")); });
        ASSERT_TRUE(source);
        // Compares pointers: the shared blob itself is expected, not just some blob of size zero.
        // For the character device this also shows that no endless stream of zeros was read.
        EXPECT_EQ(source->source(), QLData::EMPTY_DATA_PTR);
        EXPECT_EQ(!source->sourceFileModifiedTime().is_not_a_date_time(), c.timeKnown);
        if (!c.timeKnown) {
            EXPECT_EQ(source->modifiedTimeAsString(), "not-a-date-time");
        }
    }
}

// A file of exactly the cap is read whole; one byte more is not read at all.
TEST_F(SourceFileTest, SizeCapAtItsBoundary) {
    // Both passes use the same path; the file is removed at the end of each.
    for (const uint64_t size : {QLSourceFile::MAX_SOURCE_SIZE, QLSourceFile::MAX_SOURCE_SIZE + 1}) {
        SCOPED_TRACE(size);
        const std::string path = dir_.path() + "/big.c";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // Growing the file by ftruncate leaves a hole, so its size reaches the cap without that
        // many bytes being written.
        ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
        ASSERT_EQ(::pwrite(fd, "/*", 2, 0), 2);
        // Marks the last byte, at offset size - 1, so that a read one byte short shows up below.
        ASSERT_EQ(::pwrite(fd, "x", 1, off_t(size - 1)), 1);
        ::close(fd);
        QLSourceFile source(QLFileId::uniqueFileId(path), "");
        const boost::shared_ptr<QLData> text = source.source();
        if (size <= QLSourceFile::MAX_SOURCE_SIZE) {
            ASSERT_EQ(text->size(), size);
            EXPECT_EQ(text->bytes()[0], '/');
            EXPECT_EQ(text->bytes()[size - 1], 'x');
        } else {
            EXPECT_EQ(text, QLData::EMPTY_DATA_PTR);
            // The cap withholds only the text; the modification time is still recorded.
            EXPECT_FALSE(source.sourceFileModifiedTime().is_not_a_date_time());
        }
        ::unlink(path.c_str());
    }
}

TEST_F(SourceFileTest, DefaultRecord) {
    QLSourceFile source;
    EXPECT_EQ(source.sourceFileId(), QLFileId::invalidFileId());
    EXPECT_TRUE(source.sourceFileModifiedTime().is_not_a_date_time());
    // The text pointer is null here, unlike the record of a missing file, which points to the
    // shared empty blob. That difference is why archiving this record throws.
    EXPECT_FALSE(source.source());
    EXPECT_EQ(source.modifiedTimeAsString(), "not-a-date-time");
    // Without a text there is nothing to write under "SrcData".
    EXPECT_EQ(
        ThrownMessage([&] { WriteDocument([&](QLArchiver& a) { a.encodeObjectForKey(&source, "SourceFile"); }); }),
        "invalid_argument: null object pointer");
}

TEST_F(SourceFileTest, DescriptionIsTheFileId) {
    const std::string path = dir_.file("d.c", "x");
    boost::shared_ptr<QLSourceFile> source(new QLSourceFile(QLFileId::uniqueFileId(path), ""));
    std::ostringstream expected, byRecord, byPointer, empty;
    expected << source->sourceFileId();
    byRecord << *source;
    byPointer << source;
    // Streaming a null record pointer is allowed and writes nothing.
    empty << boost::shared_ptr<QLSourceFile>();
    EXPECT_EQ(byRecord.str(), expected.str());
    EXPECT_EQ(byPointer.str(), expected.str());
    EXPECT_THAT(expected.str(), ::testing::StartsWith("File \"" + path + "\""));
    EXPECT_EQ(empty.str(), "");
}

// The archived record reads back as written, without touching the file; an
// archived fraction of a second is kept and written without ".0".
TEST_F(SourceFileTest, ArchiveRoundTrip) {
    QLTEST_SKIP_IF(qltest::missingXmllint());
    // The markup characters and the byte 0x01, which XML 1.0 cannot represent, come back only if
    // the text is encoded before it goes into the document.
    const std::string contents = "line one\nline <two> & \"three\"\n\x01\x7f";
    const std::string path = dir_.file("archived.c", contents);
    QLSourceFile source(QLFileId::uniqueFileId(path), "");
    // Taken before the loop overwrites the file. The source record keeps the old time and text, so
    // both passes archive the same data.
    const std::string time = isoModificationTime(path);
    for (const bool uniquing : {false, true}) {
        SCOPED_TRACE(uniquing ? "uniquing" : "no uniquing");
        const std::string document = WriteDocument(
            [&](QLArchiver& a) {
                // The id is written ahead of the record, so with uniquing on, the FileId inside
                // SourceFile can refer back to it. Reading follows the same order, so the full id
                // is known before the reference is met.
                a.encodeObjectForKey(&source.sourceFileId(), "Id");
                a.encodeObjectForKey(&source, "SourceFile");
            },
            uniquing);
        ASSERT_TRUE(WellFormed(document));
        EXPECT_EQ(qltest::XPathString(document, "name(/Root/SourceFile/*[1])"), "FileId");
        EXPECT_EQ(qltest::XPathString(document, "name(/Root/SourceFile/*[2])"), "FileModTime");
        EXPECT_EQ(qltest::XPathString(document, "name(/Root/SourceFile/*[3])"), "SrcData");
        EXPECT_EQ(qltest::XPathString(document, "/Root/SourceFile/FileModTime"), time);

        // With other contents on disk, the expected text can only come from the document.
        std::ofstream(path, std::ios::binary) << "changed since";
        QLSourceFile decoded;
        ReadDocument(document, [&](QLUnarchiver& u) {
            QLFileId id;
            u.decodeObjectForKey("Id", &id);
            u.decodeObjectForKey("SourceFile", &decoded);
        });
        // The decoded id resolves to the same uniqued object, so the addresses match.
        EXPECT_EQ(&decoded.sourceFileId(), &source.sourceFileId());
        EXPECT_EQ(decoded.sourceFileModifiedTime(), source.sourceFileModifiedTime());
        EXPECT_EQ(textOf(decoded.source()), contents);
    }

    std::string document = WriteDocument([&](QLArchiver& a) { a.encodeObjectForKey(&source, "SourceFile"); });
    // Must stop the test when it fails, since replace throws on a position of npos.
    ASSERT_NE(document.find(time), std::string::npos);
    // Nine fractional digits have to survive the round trip; a clock type of microsecond
    // resolution would cut them to .123456.
    document.replace(document.find(time), time.size(), "2012-03-04T05:06:07.123456789");
    QLSourceFile fractional;
    ReadDocument(document, [&](QLUnarchiver& u) { u.decodeObjectForKey("SourceFile", &fractional); });
    EXPECT_EQ(fractional.modifiedTimeAsString(), "2012-03-04T05:06:07.123456789");
}

TEST_F(SourceFileTest, RegistryRules) {
    const std::string path = dir_.file("r.c", "r");
    const QLFileId& id = QLFileId::uniqueFileId(path);
    boost::shared_ptr<QLSourceFile> first(new QLSourceFile(id, ""));
    boost::shared_ptr<QLSourceFile> second(new QLSourceFile(id, ""));
    // Constructing records does not register them, so the id is still unknown.
    EXPECT_FALSE(QLSourceFile::sourceFileWithId(id));

    QLSourceFile::registerSourceFile(first);
    // Registering the same object twice is accepted; only a different record with the same id is
    // refused.
    QLSourceFile::registerSourceFile(first);
    EXPECT_EQ(QLSourceFile::sourceFileWithId(id), first);

    std::ostringstream idText;
    idText << id;
    std::string file;
    EXPECT_EQ(ThrownMessage([&] { QLSourceFile::registerSourceFile(second); }, &file),
              "duplicate source file id: " + idText.str());
    EXPECT_EQ(file, "QLSourceFile");
    // The refused registration left the first record in place.
    EXPECT_EQ(QLSourceFile::sourceFileWithId(id), first);

    boost::shared_ptr<QLSourceFile> invalid(new QLSourceFile());
    EXPECT_EQ(ThrownMessage([&] { QLSourceFile::registerSourceFile(invalid); }), "invalid source file id");
    EXPECT_EQ(ThrownMessage([&] { QLSourceFile::registerOrGetSourceFile(invalid); }), "invalid source file id");
    EXPECT_EQ(ThrownMessage([&] { QLSourceFile::registerSourceFile(boost::shared_ptr<QLSourceFile>()); }),
              "invalid_argument: null object pointer");

    // Register-or-get answers the record registered first.
    EXPECT_EQ(QLSourceFile::registerOrGetSourceFile(second), first);

    // A flush empties the registry; a record held elsewhere lives on.
    const boost::shared_ptr<QLSourceFile> held = QLSourceFile::sourceFileWithId(id);
    // Drops the test's own pointer, so that after the flush only held keeps the record alive.
    first.reset();
    QLSourceFile::flushRegisteredSourceFiles();
    EXPECT_FALSE(QLSourceFile::sourceFileWithId(id));
    EXPECT_EQ(textOf(held->source()), "r");
    // After the flush the id is free again, so the record that was refused earlier is now taken.
    EXPECT_EQ(QLSourceFile::registerOrGetSourceFile(second), second);
}

TEST_F(SourceFileTest, SourceFileIdsForSystem) {
    const QLFileId& here = QLFileId::uniqueFileId(dir_.file("here.c", "h"));
    // An id built by hand for another system, so the two registered records differ in their system
    // id.
    const QLFileId& elsewhere = QLFileId::uniqueFileId(QLFileId(QLSystemId("elsewhere", 5ul), "/src/elsewhere.c", 7ul));
    QLSourceFile::registerSourceFile(boost::shared_ptr<QLSourceFile>(new QLSourceFile(here, "")));
    boost::shared_ptr<QLSourceFile> decodedElsewhere(new QLSourceFile(elsewhere, ""));
    QLSourceFile::registerSourceFile(decodedElsewhere);

    // The vector starts with an entry to show that each call replaces its contents: appending
    // would leave three ids after the first call. An invalid system id selects the files of both
    // systems.
    std::vector<QLFileId> ids{here};
    QLSourceFile::getSourceFileIdsForSystem(ids, QLSystemId::invalidSystemId());
    EXPECT_THAT(ids, ::testing::UnorderedElementsAre(here, elsewhere));
    QLSourceFile::getSourceFileIdsForSystem(ids, QLSystemId::currentSystemId());
    EXPECT_THAT(ids, ::testing::ElementsAre(here));
    QLSourceFile::getSourceFileIdsForSystem(ids, elsewhere.asSystemId());
    EXPECT_THAT(ids, ::testing::ElementsAre(elsewhere));
}

// Two readers that register one file at once both get the one record.
TEST_F(SourceFileTest, RegisterOrGetFromTwoThreads) {
    const std::string path = dir_.file("shared.h", "#pragma once\n");
    const QLFileId& id = QLFileId::uniqueFileId(path);
    for (int round = 0; round < 200; ++round) {
        // Without a flush in each round only the first one would race; later rounds would find the
        // record already there.
        QLSourceFile::flushRegisteredSourceFiles();
        boost::shared_ptr<QLSourceFile> made[2] = {boost::shared_ptr<QLSourceFile>(new QLSourceFile(id, "")),
                                                   boost::shared_ptr<QLSourceFile>(new QLSourceFile(id, ""))};
        boost::shared_ptr<QLSourceFile> got[2];
        // A start gate: each thread counts itself in and spins until both have arrived, so the
        // registrations happen close together.
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < 2) {
                }
                got[t] = QLSourceFile::registerOrGetSourceFile(made[t]);
            });
        for (std::thread& thread : threads) thread.join();
        ASSERT_EQ(got[0], got[1]);
        // Either thread may win, so the test accepts both records but insists that both threads
        // got the same one.
        ASSERT_TRUE(got[0] == made[0] || got[0] == made[1]);
        ASSERT_EQ(QLSourceFile::sourceFileWithId(id), got[0]);
    }
}

// ---- real user nobody, effective user root ----

namespace {

const char* const kChildDirVariable = "QL_TEST_SOURCE_AS_NOBODY_DIR";

std::string selfPath() {
    char buffer[4096];
    // readlink adds no terminating NUL, so the string is built from the returned length. A failure
    // gives an empty path.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
}

}  // namespace

// Runs in a child started with real ids nobody and effective ids root (see
// below); the files named as sources are those the parent made.
TEST(SourceFileAsRealUser, DISABLED_Child) {
    const char* dirText = std::getenv(kChildDirVariable);
    if (!dirText) GTEST_SKIP() << "runs only as the child of SourceFileAsRealUser.NobodyWithEffectiveRoot";
    const std::string dir = dirText;
    // Checks the starting conditions first. With a real user of root, root-only.c would be
    // readable and the expectations below would not apply.
    ASSERT_EQ(QLEffectiveUser::ORIGINAL_RUID, 65534u);
    ASSERT_EQ(QLEffectiveUser::ORIGINAL_EUID, 0u);
    ASSERT_EQ(::geteuid(), 0u);

    // Through the source-location map, as the line-table readers register
    // files: a file the real user may read gets its text, a root-only file
    // and a FIFO get none, and each still gets its record.
    const QLFileId& open = QLFileId::uniqueFileId(dir + "/open.c");
    const QLFileId& rootOnly = QLFileId::uniqueFileId(dir + "/root-only.c");
    const QLFileId& fifo = QLFileId::uniqueFileId(dir + "/pipe.c");
    QLSourceLocationMap<int> map;
    finishesWithoutWaiting(fifo.path(), [&] {
        map.setSourceLocationForOffsetRange(open, 1, QLRange<int>(0, 4));
        map.setSourceLocationForOffsetRange(rootOnly, 2, QLRange<int>(4, 4));
        map.setSourceLocationForOffsetRange(fifo, 3, QLRange<int>(8, 4));
    });
    // The effective user must be root again once the files have been read.
    EXPECT_EQ(::geteuid(), 0u);
    ASSERT_TRUE(QLSourceFile::sourceFileWithId(open));
    EXPECT_EQ(textOf(QLSourceFile::sourceFileWithId(open)->source()), "open to everyone\n");
    ASSERT_TRUE(QLSourceFile::sourceFileWithId(rootOnly));
    EXPECT_EQ(QLSourceFile::sourceFileWithId(rootOnly)->source(), QLData::EMPTY_DATA_PTR);
    // The time is known although the text is withheld: examining a file needs access to its
    // directory, not read permission on the file.
    EXPECT_FALSE(QLSourceFile::sourceFileWithId(rootOnly)->sourceFileModifiedTime().is_not_a_date_time());
    ASSERT_TRUE(QLSourceFile::sourceFileWithId(fifo));
    EXPECT_EQ(QLSourceFile::sourceFileWithId(fifo)->source(), QLData::EMPTY_DATA_PTR);

    // When the switch to the real user cannot take effect, nothing is read.
    // Real user 1 and effective user 2 leave no way to user nobody.
    ASSERT_EQ(::setresuid(1, -1, -1), 0);
    {
        QLEffectiveUser other(2, QLEffectiveUser::ORIGINAL_EGID);
        ASSERT_FALSE(other.failed());
        {
            // A process that is not root may switch its effective user only to its real, effective
            // or saved id. Those are 1, 2 and 0 here, so 65534 is refused.
            QLEffectiveUser realUser(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
            EXPECT_TRUE(realUser.failed());
        }
        // open.c is readable by everyone, so the missing text and time come from the failed switch
        // and not from the file's mode.
        QLSourceFile skipped(open, "");
        EXPECT_EQ(skipped.source(), QLData::EMPTY_DATA_PTR);
        EXPECT_TRUE(skipped.sourceFileModifiedTime().is_not_a_date_time());
        EXPECT_EQ(::geteuid(), 2u);
    }
    EXPECT_EQ(::geteuid(), 0u);
}

// Source paths come from debug information: with real user nobody and
// effective user root, a file only root may read is not read.
TEST(SourceFileAsRealUser, NobodyWithEffectiveRoot) {
    // Only a privileged process may take on arbitrary user and group ids.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as real user nobody";
    TempDir dir;
    dir.file("open.c", "open to everyone\n", 0644);
    dir.file("root-only.c", "secret\n", 0600);
    dir.fifo("pipe.c");
    // The function passed last drops the supplementary groups, then sets the real ids to 65534 and
    // leaves effective and saved ids at 0. It returns false if a step fails.
    const qltest::CommandResult r = qltest::runCommand(
        {selfPath(), "--gtest_also_run_disabled_tests", "--gtest_filter=SourceFileAsRealUser.DISABLED_Child"},
        {{kChildDirVariable, dir.path()}},
        [] { return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 0, 0) == 0 && ::setresuid(65534, 0, 0) == 0; });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Exit status 0 is not enough: a skipped child, or a filter that matches nothing, also ends
    // with 0 but reports no passed test.
    EXPECT_THAT(r.out, ::testing::HasSubstr("[  PASSED  ] 1 test")) << r.out << r.err;
}
