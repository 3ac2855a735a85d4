// Helpers of the archive tests: write a document into a string, read one
// back, and run xmllint on a document.
#ifndef QLTESTS_ARCHIVETESTSUPPORT_H
#define QLTESTS_ARCHIVETESTSUPPORT_H

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLException.h"
#include "QLCore/QLUnarchiver.h"
#include "QLCore/QLUniqueArchivable.h"
#include "QLTestProcess.h"

namespace ArchiveTest {

// A small object with an identity in documents.
class Widget : public Quellora::QLUniqueArchivable, public Quellora::QLUnarchivable {
public:
    Widget() = default;
    Widget(const std::string& label, int64_t count) : label(label), count(count) {}
    void encodeWithArchiver(Quellora::QLArchiver* archiver) const override {
        archiver->encodeStringForKey(label, "Label");
        archiver->encodeIntegerForKey(count, "Count");
    }
    void decodeWithUnarchiver(Quellora::QLUnarchiver* unarchiver) override {
        unarchiver->decodeStringForKey("Label", label);
        unarchiver->decodeIntegerForKey("Count", count);
    }
    std::string label;
    int64_t count = 0;
};

// An object that holds a Widget by value, as identifiers hold their parents.
class Holder : public Quellora::QLArchivable, public Quellora::QLUnarchivable {
public:
    void encodeWithArchiver(Quellora::QLArchiver* archiver) const override {
        archiver->encodeObjectForKey(&widget, "Parent");
    }
    void decodeWithUnarchiver(Quellora::QLUnarchiver* unarchiver) override {
        unarchiver->decodeObjectForKey("Parent", &widget);
    }
    Widget widget;
};

// A document whose root element Root holds what body writes.
inline std::string WriteDocument(const std::function<void(Quellora::QLArchiver&)>& body, bool uniquing = false,
                                 bool pretty = true) {
    std::ostringstream out;
    boost::shared_ptr<Quellora::QLArchiver> archiver = Quellora::QLArchiver::createArchiver(out);
    archiver->setObjectUniquingEnabled(uniquing);
    archiver->setPrettyPrint(pretty);
    archiver->beginElementWithName("Root");
    body(*archiver);
    archiver->endElementWithName("Root");
    archiver->finishEncoding();
    return out.str();
}

// Reads a document whose root is Root through body.
inline void ReadDocument(const std::string& document, const std::function<void(Quellora::QLUnarchiver&)>& body) {
    std::istringstream in(document);
    boost::shared_ptr<Quellora::QLUnarchiver> unarchiver = Quellora::QLUnarchiver::createUnarchiver(in);
    unarchiver->enterElementWithName("Root");
    body(*unarchiver);
    unarchiver->exitElementWithName("Root");
    unarchiver->finishDecoding();
}

// The message of the QLException body throws; empty when it throws none.
inline std::string ThrownMessage(const std::function<void()>& body, std::string* file = nullptr) {
    try {
        body();
    } catch (const Quellora::QLException& e) {
        if (file) *file = e.file;
        return e.message;
    }
    return std::string();
}

class TempFile {
public:
    explicit TempFile(const std::string& contents) {
        char name[] = "/tmp/ql_archive_test_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        close(fd);
        path_ = name;
        std::ofstream(path_, std::ios::binary) << contents;
    }
    ~TempFile() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

// The program's path through PATH; empty when it is not installed.
inline std::string FindTool(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::string();
}

// Runs a program (no shell) with the arguments given.
inline ToolResult RunTool(std::vector<std::string> args) {
    ToolResult result;
    args[0] = FindTool(args[0]);
    if (args[0].empty()) return result;
    const QLTest::ProcessResult r = QLTest::RunProcess(args);
    result.status = r.exitCode;
    result.out = r.out;
    result.err = r.err;
    return result;
}

inline bool HaveXmllint() {
    return RunTool({"xmllint", "--version"}).status == 0;
}

#define QL_REQUIRE_XMLLINT() \
    if (!ArchiveTest::HaveXmllint()) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed"

// xmllint --noout must accept the document.
inline ::testing::AssertionResult WellFormed(const std::string& document) {
    TempFile file(document);
    ToolResult r = RunTool({"xmllint", "--noout", file.path()});
    if (r.status == 0 && r.err.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "xmllint rejects the document: " << r.err << "\n" << document;
}

// The string value of an XPath expression, as xmllint computes it.
inline std::string XPathString(const std::string& document, const std::string& expression) {
    TempFile file(document);
    ToolResult r = RunTool({"xmllint", "--xpath", "string(" + expression + ")", file.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    // xmllint ends a string result with one line feed of its own.
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

inline std::string XPathNumber(const std::string& document, const std::string& expression) {
    TempFile file(document);
    ToolResult r = RunTool({"xmllint", "--xpath", expression, file.path()});
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

// The document as xmllint re-serialises it with the given options.
inline std::string Reformatted(const std::string& document, const std::string& option) {
    TempFile file(document);
    ToolResult r = RunTool({"xmllint", option, file.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

}  // namespace ArchiveTest

#endif
