// Streaming XML pull parser over libxml2's push parser, configured for
// untrusted input: no network, no DTD loading, no entity expansion, a
// document type declaration is refused, and text or attribute values above
// MAX_VALUE_LENGTH bytes, nesting deeper than MAX_DEPTH elements and start
// tags with more than MAX_ATTRIBUTES attributes are errors. The document is
// parsed a block at a time into a queue of events that the position walks;
// no tree is built, memory holds one block's events and does not grow with
// the document, and reading time stays linear in its size. libxml2 prints
// nothing: its diagnostics become the parser's errors, raised once the
// position reaches the place where they were found. Blank text before a
// start tag, or between two end tags, is indentation that no element's text
// holds and is not reported.
#ifndef QLCORE_XMLPULLPARSER_H
#define QLCORE_XMLPULLPARSER_H

#include <cstring>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "XmlErrorRouting.h"
#include "XmlInputGuard.h"
#include "XmlPullParserException.h"

struct _xmlParserCtxt;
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
    // Qualified name of the current START_TAG or END_TAG, copied out of the
    // event queue when first asked for.
    const std::string& getName() const {
        if (namePending_) takeName();
        return name_;
    }
    // Whether that name is `name`, without copying it.
    bool nameIs(const std::string& name) const {
        if (!namePending_) return name_ == name;
        return nameLength_ == name.size() && std::memcmp(text_.data() + nameBegin_, name.data(), nameLength_) == 0;
    }
    // Attributes of the current START_TAG, in document order.
    int getAttributeCount() const { return eventType_ == START_TAG ? static_cast<int>(attributeCount_) : -1; }
    const std::string& getAttributeName(int index) const;
    const std::string& getAttributeValue(int index) const;
    int getLineNumber() const;

private:
    // One parsed event; its name or text, and its attributes' names and
    // values, are ranges of text_.
    struct Event {
        int type;
        int line;
        int depth;
        size_t begin;
        size_t length;
        size_t firstAttribute;
        size_t attributeCount;
    };
    struct Attribute {
        size_t nameBegin, nameLength, valueBegin, valueLength;
    };

    static void onStartElement(void* context, const unsigned char* localName, const unsigned char* prefix,
                               const unsigned char* uri, int namespaceCount, const unsigned char** namespaces,
                               int attributeCount, int defaultedCount, const unsigned char** attributes);
    static void onEndElement(void* context, const unsigned char* localName, const unsigned char* prefix,
                             const unsigned char* uri);
    static void onCharacters(void* context, const unsigned char* text, int length);
    static void onCData(void* context, const unsigned char* text, int length);
    static void onComment(void* context, const unsigned char* text);
    static void onInstruction(void* context, const unsigned char* target, const unsigned char* data);
    static void onDocumentType(void* context, const unsigned char* name, const unsigned char* externalId,
                               const unsigned char* systemId);
    static void onEntityReference(void* context, const unsigned char* name);
    static void errorCallback(void* context, _xmlError* error);

    Event& pushEvent(int type);
    // Drops a blank text not yet taken that ends the queue, when the next
    // event is a start tag, or an end tag right after another end tag.
    void dropTrailingBlank(bool onlyAfterEndTag);
    void appendQualifiedName(const unsigned char* prefix, const unsigned char* localName);
    void appendText(int type, const unsigned char* text, int length);
    void raise(const std::string& description);
    // Parses blocks until an event can be taken or the document ended;
    // false once no event is left.
    bool fill();
    // Feeds the next block of the stream to the parser.
    void parseBlock();
    int currentLine() const;
    [[noreturn]] void fail(const std::string& description) const;
    void throwIfFailed() const;
    void deliver(const Event& event);
    void takeName() const;

    std::istream& stream_;
    // Sees every byte before libxml2 does.
    XmlInputGuard guard_;
    // Outlives the parser: libxml2 may report while freeing it.
    XmlErrorRouting routing_;
    _xmlParserCtxt* context_;
    std::vector<char> block_;
    std::vector<Event> events_;
    std::vector<Attribute> attributesFound_;
    std::string text_;
    size_t position_;
    // Events before this index come before the first error.
    size_t errorAt_;
    int depth_;
    bool finished_;
    bool stopped_;
    int eventType_;
    int line_;
    const char* value_;
    size_t valueLength_;
    // The name of the last tag delivered: a range of text_ until taken.
    mutable std::string name_;
    size_t nameBegin_;
    size_t nameLength_;
    mutable bool namePending_;
    std::vector<std::pair<std::string, std::string>> attributes_;
    size_t attributeCount_;
    bool streamFailed_;
    std::string error_;
};

}  // namespace Quellora

#endif
