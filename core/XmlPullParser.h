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

#include <cstdint>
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
    int next() {
        // An event that is not the last one queued is whole: no block needs
        // parsing to take it.
        if (position_ + 1 < events_.size() && position_ < errorAt_) {
            attributeCount_ = 0;
            deliver(events_[position_++]);
            return eventType_;
        }
        return nextFromBlocks();
    }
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
        const size_t size = name.size();
        if (nameLength_ != UnknownLength) return nameLength_ == size && std::memcmp(nameAt_, name.data(), size) == 0;
        // A name of the parser's dictionary: it ends at its terminating zero,
        // which no name holds.
        for (size_t i = 0; i < size; ++i)
            if (nameAt_[i] != name[i] || nameAt_[i] == '\0') return false;
        return nameAt_[size] == '\0';
    }
    // Attributes of the current START_TAG, in document order.
    int getAttributeCount() const { return eventType_ == START_TAG ? static_cast<int>(attributeCount_) : -1; }
    const std::string& getAttributeName(int index) const;
    const std::string& getAttributeValue(int index) const;
    int getLineNumber() const;

private:
    static const size_t UnknownLength = SIZE_MAX;

    // One parsed event; its text, and its attributes' names and values, are
    // ranges of text_. A tag's name is one too when it has a prefix; a name
    // without one stays in the parser's dictionary, which keeps its names as
    // long as the parser lives (its own tree builder takes them as they are).
    struct Event {
        // Left unset: pushEvent sets every field.
        Event() {}
        int type;
        int line;
        int depth;
        const unsigned char* name;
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
    // Sets a tag's name: the dictionary's own, or a copy with its prefix.
    void setName(Event& event, const unsigned char* prefix, const unsigned char* localName);
    void appendText(int type, const unsigned char* text, int length);
    // Appends to text_; the copies are mostly a few bytes long.
    void append(const void* data, size_t length) {
        if (length > text_.size() - textSize_) growText(length);
        char* const to = text_.data() + textSize_;
        const char* const from = static_cast<const char*>(data);
        if (length >= 8 && length <= 16) {
            uint64_t head, tail;
            std::memcpy(&head, from, 8);
            std::memcpy(&tail, from + length - 8, 8);
            std::memcpy(to, &head, 8);
            std::memcpy(to + length - 8, &tail, 8);
        } else if (length >= 4 && length < 8) {
            uint32_t head, tail;
            std::memcpy(&head, from, 4);
            std::memcpy(&tail, from + length - 4, 4);
            std::memcpy(to, &head, 4);
            std::memcpy(to + length - 4, &tail, 4);
        } else if (length < 4) {
            for (size_t i = 0; i < length; ++i) to[i] = from[i];
        } else {
            std::memcpy(to, from, length);
        }
        textSize_ += length;
    }
    void appendString(const unsigned char* text) {
        if (text) append(text, std::strlen(reinterpret_cast<const char*>(text)));
    }
    void growText(size_t length);
    void raise(const std::string& description);
    // Parses blocks until an event can be taken or the document ended;
    // false once no event is left.
    bool fill();
    int nextFromBlocks();
    // Feeds the next block of the stream to the parser.
    void parseBlock();
    int currentLine() const;
    [[noreturn]] void fail(const std::string& description) const;
    void throwIfFailed() const;
    void deliver(const Event& event) {
        eventType_ = event.type;
        line_ = event.line;
        switch (event.type) {
            case START_TAG: deliverStartTag(event); break;
            case END_TAG:
                nameAt_ = event.name ? reinterpret_cast<const char*>(event.name) : text_.data() + event.begin;
                nameLength_ = event.name ? UnknownLength : event.length;
                namePending_ = true;
                break;
            case TEXT:
            case CDSECT:
            case IGNORABLE_WHITESPACE:
                value_ = text_.data() + event.begin;
                valueLength_ = event.length;
                break;
            default: break;
        }
    }
    void deliverStartTag(const Event& event);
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
    // The texts of the queued events: textSize_ bytes of text_ are in use.
    std::vector<char> text_;
    size_t textSize_;
    size_t position_;
    // Events before this index come before the first error (all of them
    // while there is none).
    size_t errorAt_;
    int depth_;
    bool finished_;
    bool stopped_;
    int eventType_;
    int line_;
    const char* value_;
    size_t valueLength_;
    // The name of the last tag delivered, left where it is until taken:
    // nameLength_ bytes at nameAt_, or up to its terminating zero.
    mutable std::string name_;
    const char* nameAt_;
    size_t nameLength_;
    mutable bool namePending_;
    std::vector<std::pair<std::string, std::string>> attributes_;
    size_t attributeCount_;
    bool streamFailed_;
    std::string error_;
};

}  // namespace Quellora

#endif
