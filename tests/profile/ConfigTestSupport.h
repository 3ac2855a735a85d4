// Helpers of the recording-configuration tests: archive one object under a
// key into a document and read it back through the identity-aware reader,
// cut elements out of documents, and list the element names under a path
// as xmllint finds them.
#ifndef QLTESTS_CONFIGTESTSUPPORT_H
#define QLTESTS_CONFIGTESTSUPPORT_H

#include <cctype>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "QLCore/QLArchivable.h"
#include "QLTruncationSweep.h"

namespace ConfigTest {

inline std::string WriteObject(const Quellora::QLArchivable& object, const std::string& key, bool uniquing = false) {
    return qltest::WriteDocument([&](Quellora::QLArchiver& a) { a.encodeObjectForKey(&object, key); }, uniquing);
}

// The object under key read back as a new T; throws what the reading throws.
template <class T>
boost::shared_ptr<T> ReadObject(const std::string& document, const std::string& key) {
    boost::shared_ptr<T> object;
    qltest::ReadDocument(document, [&](Quellora::QLUnarchiver& u) { u.decodeObjectForKey(key, object); });
    return object;
}

// Where the first tag named key starts at or after from ("<key>", "<key ...>"
// or "<key/>"; "</key>" with closing); npos when there is none.
inline std::size_t FindTag(const std::string& document, const std::string& key, std::size_t from,
                           bool closing = false) {
    const std::string open = (closing ? "</" : "<") + key;
    for (std::size_t at = document.find(open, from); at != std::string::npos; at = document.find(open, at + 1)) {
        const char next = at + open.size() < document.size() ? document[at + open.size()] : '\0';
        if (next == '>' || (!closing && (next == ' ' || next == '/'))) return at;
    }
    return std::string::npos;
}

// The document with the first element named key (and all it holds, elements
// of the same name nested in it included) and the blanks before it removed.
inline std::string WithoutElement(const std::string& document, const std::string& key) {
    std::size_t begin = FindTag(document, key, 0);
    EXPECT_NE(begin, std::string::npos) << key;
    if (begin == std::string::npos) return document;
    std::size_t end = document.find('>', begin) + 1;
    if (document[end - 2] != '/') {
        int depth = 1;
        while (depth > 0) {
            const std::size_t open = FindTag(document, key, end), close = FindTag(document, key, end, true);
            if (close == std::string::npos) return document;
            if (open < close) {
                end = document.find('>', open) + 1;
                if (document[end - 2] != '/') ++depth;
            } else {
                end = close + key.size() + 3;
                --depth;
            }
        }
    }
    while (begin > 0 && std::isspace(static_cast<unsigned char>(document[begin - 1]))) --begin;
    return document.substr(0, begin) + document.substr(end);
}

// The document with the text of the first text element named key replaced.
inline std::string WithText(const std::string& document, const std::string& key, const std::string& text) {
    const std::size_t begin = document.find("<" + key + ">");
    const std::size_t end = begin == std::string::npos ? begin : document.find("</" + key + ">", begin);
    EXPECT_NE(end, std::string::npos) << key;
    if (end == std::string::npos) return document;
    return document.substr(0, begin + key.size() + 2) + text + document.substr(end);
}

// The document with text inserted right after the first occurrence of mark.
inline std::string InsertAfter(const std::string& document, const std::string& mark, const std::string& text) {
    const std::size_t at = document.find(mark);
    EXPECT_NE(at, std::string::npos) << mark;
    if (at == std::string::npos) return document;
    return document.substr(0, at + mark.size()) + text + document.substr(at + mark.size());
}

// The names of the child elements of the element at path, in document
// order, as xmllint's XPath sees them.
inline std::vector<std::string> ChildNames(const std::string& document, const std::string& path) {
    std::vector<std::string> names;
    const int count = std::stoi("0" + qltest::XPathString(document, "count(" + path + "/*)"));
    for (int i = 1; i <= count; ++i)
        names.push_back(qltest::XPathString(document, "name(" + path + "/*[" + std::to_string(i) + "])"));
    return names;
}

// Every proper prefix of the document fails with a QLException (never with
// anything else, never a crash); the whole document reads.
template <class Read>
void ExpectEveryTruncationFails(const std::string& document, Read read) {
    const std::size_t complete = document.rfind("</Root>") + 7;
    qltest::truncationSweep(document.substr(0, complete), [&](std::string_view prefix) {
        const std::string text(prefix);
        const std::string message = qltest::ThrownMessage([&] { read(text); });
        if (text.size() == complete)
            EXPECT_EQ(message, "") << "the whole document fails";
        else
            EXPECT_NE(message, "") << "a prefix of " << text.size() << " bytes reads";
    });
}

}  // namespace ConfigTest

#endif
