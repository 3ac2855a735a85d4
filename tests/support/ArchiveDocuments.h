// Helpers of the archive tests: write a document into a string, read one
// back, catch the message of a QLException, and check a document with
// xmllint (well-formedness, XPath values, re-serialisation).
#ifndef QLTESTS_ARCHIVEDOCUMENTS_H
#define QLTESTS_ARCHIVEDOCUMENTS_H

#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Capabilities.h"
#include "Commands.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLException.h"
#include "QLCore/QLUnarchiver.h"
#include "TempFile.h"

namespace qltest {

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

// Why the xmllint checks cannot run here, or "".
inline std::string missingXmllint() { return missingTool("xmllint", "libxml2-utils"); }

// xmllint --noout must accept the document.
inline ::testing::AssertionResult WellFormed(const std::string& document) {
    TempFile file(document);
    const CommandResult r = runCommand({"xmllint", "--noout", file.path()});
    if (r.status == 0 && r.err.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "xmllint rejects the document: " << r.err << "\n" << document;
}

// The string value of an XPath expression, as xmllint computes it.
inline std::string XPathString(const std::string& document, const std::string& expression) {
    TempFile file(document);
    CommandResult r = runCommand({"xmllint", "--xpath", "string(" + expression + ")", file.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    // xmllint ends a string result with one line feed of its own.
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

inline std::string XPathNumber(const std::string& document, const std::string& expression) {
    TempFile file(document);
    CommandResult r = runCommand({"xmllint", "--xpath", expression, file.path()});
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

// The document as xmllint re-serialises it with the given option.
inline std::string Reformatted(const std::string& document, const std::string& option) {
    TempFile file(document);
    const CommandResult r = runCommand({"xmllint", option, file.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

}  // namespace qltest

#endif
