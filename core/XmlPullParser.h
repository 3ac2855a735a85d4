// Streaming XML pull parser over libxml2's text reader, configured for
// untrusted input: no network, no DTD loading, no entity expansion, a
// document type declaration is refused, and text or attribute values above
// MAX_VALUE_LENGTH bytes, nesting deeper than MAX_DEPTH elements and start
// tags with more than MAX_ATTRIBUTES attributes are errors. Nodes are
// released as the position moves on, so memory does not grow with the
// document, and reading time stays linear in its size. libxml2 prints
// nothing: its diagnostics become the parser's errors.
#ifndef QLCORE_XMLPULLPARSER_H
#define QLCORE_XMLPULLPARSER_H

#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "XmlErrorRouting.h"
#include "XmlInputGuard.h"
#include "XmlPullParserException.h"

struct _xmlTextReader;
struct _xmlError;

namespace Quellora {

class XmlPullParser {
public:
    enum EventType {
        START_DOCUMENT = 0,
        END_DOCUMENT = 1,
        START_TAG = 2,
        END_TAG = 3,
        TEXT = 4,
        CDSECT = 5,
        ENTITY_REF = 6,
        IGNORABLE_WHITESPACE = 7,
        PROCESSING_INSTRUCTION = 8,
        COMMENT = 9,
        DOCDECL = 10
    };

    static const size_t MAX_VALUE_LENGTH = 10000000;
    static const int MAX_DEPTH = 256;
    // The archive writes a handful of attributes per element.
    static const size_t MAX_ATTRIBUTES = 64;

    // Reads from the stream (not owned); the position is START_DOCUMENT.
    explicit XmlPullParser(std::istream& stream);
    ~XmlPullParser();
    XmlPullParser(const XmlPullParser&) = delete;
    XmlPullParser& operator=(const XmlPullParser&) = delete;

    // Moves to the next event and returns its type. An empty element gives a
    // START_TAG followed by its END_TAG.
    int next();
    // At a START_TAG: the element's text (comments passed over), leaving the
    // position on its END_TAG. A child element is an error.
    std::string nextText();

    int getEventType() const { return eventType_; }
    // Qualified name of the current START_TAG or END_TAG.
    const std::string& getName() const { return name_; }
    // Attributes of the current START_TAG, in document order.
    int getAttributeCount() const { return eventType_ == START_TAG ? static_cast<int>(attributeCount_) : -1; }
    const std::string& getAttributeName(int index) const;
    const std::string& getAttributeValue(int index) const;
    int getLineNumber() const;

private:
    static int readCallback(void* context, char* buffer, int length);
    static void errorCallback(void* context, _xmlError* error);
    // Advances the reader one node; false at the end of the document.
    bool readNode();
    [[noreturn]] void fail(const std::string& description) const;
    void throwIfFailed() const;
    void readStartTag();

    std::istream& stream_;
    // Sees every byte before libxml2 does.
    XmlInputGuard guard_;
    // Outlives the reader: libxml2 may report while freeing it.
    XmlErrorRouting routing_;
    _xmlTextReader* reader_;
    int eventType_;
    std::string name_;
    std::vector<std::pair<std::string, std::string>> attributes_;
    size_t attributeCount_;
    bool pendingEndTag_;
    bool streamFailed_;
    std::string error_;
};

}  // namespace Quellora

#endif
