/*
 * Turns libxml2's push callbacks into events that a caller pulls one at a time. When no queued
 * event is known to be complete, fill() drops those already taken and has parseBlock() read up to
 * 64 KiB, pass it through the guard and hand it to libxml2, whose callbacks append events to
 * events_ and their bytes to text_. Events hold offsets because text_ may move as it grows;
 * delivering one sets pointers into it that must not be used after the next block is parsed.
 * Callbacks record errors with raise(), and fill() throws them once the events before them are
 * taken.
 */
#include "XmlPullParser.h"

#include <algorithm>
#include <cstring>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include "XmlErrorCapture.h"
#include "XmlLibrary.h"

namespace Quellora {

namespace {

const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// No network, no DTD loading or defaulted attributes, no entity
// substitution, no size exemptions; diagnostics come only through the
// error callback.
const int ParserOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Bytes handed to libxml2 at a time: the events of one block are what the
// parser holds.
const size_t BlockSize = 64 * 1024;

// libxml2 looks at the first four bytes to tell the encoding.
const size_t HeadSize = 4;

// CDATA sections do not count: they stay events of their own and never join neighbouring character
// data.
bool isTextEvent(int type) { return type == XmlPullParser::TEXT || type == XmlPullParser::IGNORABLE_WHITESPACE; }

bool isBlank(const unsigned char* text, size_t length) {
    // Bits ' ', '\t', '\n' and '\r'.
    const uint64_t blanks =
        (uint64_t(1) << ' ') | (uint64_t(1) << '\t') | (uint64_t(1) << '\n') | (uint64_t(1) << '\r');
    // The comparison has to come first: shifting a 64-bit value by 64 or more is undefined, and it
    // leaves only 0 to 32 as shift counts. A tab, 9, finds bit 9 set; a byte of value 1 finds bit
    // 1 clear and ends the loop.
    for (size_t i = 0; i < length; ++i)
        if (text[i] > ' ' || !(blanks >> text[i] & 1)) return false;
    // Empty text counts as blank.
    return true;
}

}  // namespace

// Each fail() in here comes while context_ is still null, so a constructor that throws leaves no
// parser context behind, which matters because the destructor does not run then.
XmlPullParser::XmlPullParser(std::istream& stream)
    : stream_(stream),
      guard_(MAX_ATTRIBUTES),
      routing_(&XmlPullParser::errorCallback, this),
      context_(nullptr),
      textSize_(0),
      position_(0),
      errorAt_(SIZE_MAX),
      depth_(0),
      finished_(false),
      stopped_(false),
      eventType_(START_DOCUMENT),
      line_(0),
      value_(nullptr),
      valueLength_(0),
      nameAt_(nullptr),
      nameLength_(0),
      namePending_(false),
      attributeCount_(0),
      streamFailed_(false) {
    XmlLibrary::initialize();
    block_.resize(BlockSize);
    // Must not start out empty: growText() doubles the size, and doubling zero would never end.
    text_.resize(2 * BlockSize);
    xmlSAXHandler sax;
    // Callbacks not set below stay null, and libxml2 skips them.
    std::memset(&sax, 0, sizeof sax);
    // Without this mark libxml2 would use neither the namespace-aware element callbacks nor
    // serror.
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &XmlPullParser::onStartElement;
    sax.endElementNs = &XmlPullParser::onEndElement;
    sax.characters = &XmlPullParser::onCharacters;
    sax.ignorableWhitespace = &XmlPullParser::onCharacters;
    sax.cdataBlock = &XmlPullParser::onCData;
    sax.comment = &XmlPullParser::onComment;
    sax.processingInstruction = &XmlPullParser::onInstruction;
    sax.internalSubset = &XmlPullParser::onDocumentType;
    sax.reference = &XmlPullParser::onEntityReference;
    sax.serror = &XmlPullParser::errorCallback;

    XmlErrorRouting::Scope scope(routing_);
    size_t head = 0;
    try {
        stream_.read(block_.data(), HeadSize);
        if (stream_.bad()) streamFailed_ = true;
        // A document shorter than four bytes is no failure here: only bad() counts, and gcount()
        // tells how much arrived. An empty one leaves head at 0, and the end is found by the first
        // parseBlock().
        head = static_cast<size_t>(stream_.gcount());
    } catch (...) {
        streamFailed_ = true;
    }
    if (streamFailed_) fail("the input stream failed");
    if (head > 0 && !guard_.feed(block_.data(), head)) fail(guard_.refusal());
    context_ =
        XmlLibrary::functions().xmlCreatePushParserCtxt(&sax, this, block_.data(), static_cast<int>(head), nullptr);
    if (!context_) fail("cannot create the XML reader");
    XmlLibrary::functions().xmlCtxtUseOptions(context_, ParserOptions);
}

XmlPullParser::~XmlPullParser() {
    if (!context_) return;
    XmlErrorCapture capture(nullptr, nullptr);
    XmlLibrary::functions().xmlFreeParserCtxt(context_);
}

void XmlPullParser::errorCallback(void* context, _xmlError* error) {
    auto* self = static_cast<XmlPullParser*>(context);
    // Warnings are dropped; only errors and fatal errors can end the reading.
    if (!error || error->level < XML_ERR_ERROR) return;
    // Undeclared namespace prefixes do not change what is read: names are
    // taken as written.
    if (error->domain == XML_FROM_NAMESPACE) return;
    std::string message = error->message ? error->message : "XML parse error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    if (error->line > 0) message = "line " + std::to_string(error->line) + ": " + message;
    self->raise(message);
}

// Records an error without throwing, so it can be used beneath libxml2's C frames. Only the first
// description is kept. With five events queued errorAt_ becomes 5: events 0 to 4 are still
// delivered, then fill() throws. The index stays right because fill() does not shift the queue
// once an error is set.
void XmlPullParser::raise(const std::string& description) {
    if (error_.empty()) {
        error_ = description;
        errorAt_ = events_.size();
    }
    // Later events are dropped and no further block is parsed. libxml2 is
    // not halted from here: an error raised while it converts a block's
    // encoding would have it free the buffer it is still working on.
    stopped_ = true;
}

// The line libxml2 has reached, which runs ahead of the event the caller is at. It is 0 while the
// constructor has not stored the context yet.
int XmlPullParser::currentLine() const { return context_ && context_->input ? context_->input->line : 0; }

void XmlPullParser::dropTrailingBlank(bool onlyAfterEndTag) {
    const size_t count = events_.size();
    if (count == 0 || position_ >= count || events_.back().type != IGNORABLE_WHITESPACE) return;
    // In <a> </a> the event before the blank is a START_TAG, so the blank stays: it is the
    // element's own text.
    if (onlyAfterEndTag && (count < 2 || position_ > count - 2 || events_[count - 2].type != END_TAG)) return;
    // The last event's bytes are the last in text_, so moving the end back to where they begin
    // frees exactly them.
    textSize_ = events_.back().begin;
    events_.pop_back();
}

inline XmlPullParser::Event& XmlPullParser::pushEvent(int type) {
    // Filled in place: a whole event built aside and copied in stalls on
    // its narrow stores.
    events_.emplace_back();
    Event& event = events_.back();
    event.type = type;
    event.line = currentLine();
    event.depth = depth_;
    event.name = nullptr;
    // Whatever is appended to text_ next belongs to this event. The caller sets the length
    // afterwards; a tag whose name has no prefix keeps 0.
    event.begin = textSize_;
    event.length = 0;
    event.firstAttribute = attributesFound_.size();
    event.attributeCount = 0;
    return event;
}

// Doubles until the bytes fit: with 131000 of 131072 in use, 100 more do not fit in the 72 left,
// so the size becomes 262144. The buffer may move, which makes earlier pointers into it invalid.
void XmlPullParser::growText(size_t length) {
    size_t size = text_.size();
    while (length > size - textSize_) size *= 2;
    text_.resize(size);
}

void XmlPullParser::appendQualifiedName(const unsigned char* prefix, const unsigned char* localName) {
    if (prefix) {
        appendString(prefix);
        append(":", 1);
    }
    appendString(localName);
}

// Must directly follow pushEvent(): the length is measured from event.begin, so anything appended
// in between would become part of the name. A non-null event.name tells deliver() to ignore the
// range.
void XmlPullParser::setName(Event& event, const unsigned char* prefix, const unsigned char* localName) {
    if (!prefix && localName) {
        event.name = localName;
        return;
    }
    appendQualifiedName(prefix, localName);
    event.length = textSize_ - event.begin;
}

void XmlPullParser::onStartElement(void* context, const unsigned char* localName, const unsigned char* prefix,
                                   const unsigned char*, int namespaceCount, const unsigned char** namespaces,
                                   int attributeCount, int defaultedCount, const unsigned char** attributes) {
    auto* self = static_cast<XmlPullParser*>(context);
    if (self->stopped_) return;
    self->dropTrailingBlank(false);
    Event& event = self->pushEvent(START_TAG);
    self->setName(event, prefix, localName);
    // Raised only after the event is pushed, so the root element has depth 0 and its children
    // depth 1.
    ++self->depth_;
    // Namespace declarations first, as written, then the attributes.
    for (int i = 0; i < namespaceCount; ++i) {
        Attribute attribute;
        attribute.nameBegin = self->textSize_;
        self->append("xmlns", 5);
        // The array holds pairs of prefix and URI. A null prefix is the default namespace and
        // gives "xmlns"; the prefix p gives "xmlns:p".
        if (const unsigned char* declared = namespaces[2 * i]) {
            self->append(":", 1);
            self->appendString(declared);
        }
        attribute.nameLength = self->textSize_ - attribute.nameBegin;
        attribute.valueBegin = self->textSize_;
        self->appendString(namespaces[2 * i + 1]);
        attribute.valueLength = self->textSize_ - attribute.valueBegin;
        self->attributesFound_.push_back(attribute);
    }
    const int total = attributeCount + defaultedCount;
    for (int i = 0; i < total; ++i) {
        const unsigned char* const* found = attributes + 5 * i;
        Attribute attribute;
        attribute.nameBegin = self->textSize_;
        self->appendQualifiedName(found[1], found[0]);
        attribute.nameLength = self->textSize_ - attribute.nameBegin;
        attribute.valueBegin = self->textSize_;
        const char* value = C(found[3]);
        // The value has no terminating zero: it runs from the fourth pointer up to the fifth.
        const size_t length = value ? static_cast<size_t>(found[4] - found[3]) : 0;
        // The parser hands an ampersand in a value on as "&#38;", for the
        // tree builder to resolve; nothing else in a value starts with one.
        if (length > 0 && std::memchr(value, '&', length)) {
            // One pass, and what it produces is not looked at again: "a&#38;b" becomes "a&b", and
            // "&#38;#38;" becomes "&#38;", as the source text meant.
            for (size_t k = 0; k < length;) {
                if (value[k] == '&' && length - k >= 5 && std::memcmp(value + k, "&#38;", 5) == 0) {
                    self->append("&", 1);
                    k += 5;
                } else {
                    self->append(value + k++, 1);
                }
            }
        } else if (length > 0) {
            self->append(value, length);
        }
        attribute.valueLength = self->textSize_ - attribute.valueBegin;
        self->attributesFound_.push_back(attribute);
    }
    // The reference may have moved with the vector's growth: look again.
    Event& last = self->events_.back();
    // Namespace declarations count as well: <a xmlns:p="u" x="1"> gives 2.
    last.attributeCount = self->attributesFound_.size() - last.firstAttribute;
}

void XmlPullParser::onEndElement(void* context, const unsigned char* localName, const unsigned char* prefix,
                                 const unsigned char*) {
    auto* self = static_cast<XmlPullParser*>(context);
    if (self->stopped_) return;
    // Lowered before the event is pushed, so an END_TAG has the same depth as its START_TAG.
    --self->depth_;
    self->dropTrailingBlank(true);
    Event& event = self->pushEvent(END_TAG);
    self->setName(event, prefix, localName);
}

void XmlPullParser::appendText(int type, const unsigned char* text, int length) {
    // A negative length would turn into a huge size in the cast below.
    if (stopped_ || length < 0) return;
    const size_t size = static_cast<size_t>(length);
    const bool blank = type != CDSECT && isBlank(text, size);
    // Adjacent pieces are one node, as a tree would hold them: the parser
    // hands long texts and sections on in pieces.
    const bool joins = !events_.empty() && position_ < events_.size() &&
                       (type == CDSECT ? events_.back().type == CDSECT : isTextEvent(events_.back().type));
    // An event already taken is never extended, since the caller has seen its length. Two CDATA
    // sections back to back become one event, but a section next to plain text starts a new one.
    if (!joins) {
        Event& event = pushEvent(type == CDSECT ? CDSECT : blank ? IGNORABLE_WHITESPACE : TEXT);
        append(text, size);
        event.length = size;
        return;
    }
    Event& event = events_.back();
    append(text, size);
    event.length += size;
    // One non-blank piece makes the whole event TEXT: " " followed by "a" ends as TEXT " a". A
    // blank piece after text leaves the type alone.
    if (type != CDSECT && !blank) event.type = TEXT;
}

// Serves ignorableWhitespace too; appendText() decides what is blank from the bytes, not from
// which callback libxml2 chose.
void XmlPullParser::onCharacters(void* context, const unsigned char* text, int length) {
    static_cast<XmlPullParser*>(context)->appendText(TEXT, text, length);
}

void XmlPullParser::onCData(void* context, const unsigned char* text, int length) {
    static_cast<XmlPullParser*>(context)->appendText(CDSECT, text, length);
}

// The comment's words are not kept, only its place. The event also ends the text before it, so
// a<!--x-->b gives two TEXT events.
void XmlPullParser::onComment(void* context, const unsigned char*) {
    auto* self = static_cast<XmlPullParser*>(context);
    if (!self->stopped_) self->pushEvent(COMMENT);
}

void XmlPullParser::onInstruction(void* context, const unsigned char*, const unsigned char*) {
    auto* self = static_cast<XmlPullParser*>(context);
    if (!self->stopped_) self->pushEvent(PROCESSING_INSTRUCTION);
}

void XmlPullParser::onDocumentType(void* context, const unsigned char*, const unsigned char*, const unsigned char*) {
    auto* self = static_cast<XmlPullParser*>(context);
    self->raise("line " + std::to_string(self->currentLine()) + ": document type declarations are not allowed");
}

// Predefined entities such as &lt; and character references do not come here; libxml2 passes them
// on as characters.
void XmlPullParser::onEntityReference(void* context, const unsigned char*) {
    auto* self = static_cast<XmlPullParser*>(context);
    self->raise("line " + std::to_string(self->currentLine()) + ": entity references are not allowed");
}

void XmlPullParser::parseBlock() {
    XmlErrorRouting::Scope scope(routing_);
    size_t count = 0;
    // Nothing may unwind through libxml2, and a stream that throws counts
    // as failed.
    try {
        stream_.read(block_.data(), static_cast<std::streamsize>(block_.size()));
        if (stream_.bad()) streamFailed_ = true;
        count = static_cast<size_t>(stream_.gcount());
    } catch (...) {
        streamFailed_ = true;
    }
    if (streamFailed_) {
        raise("the input stream failed");
        return;
    }
    if (count > 0) {
        // The guard has to see the block first: once libxml2 has the bytes, it is too late to
        // refuse a costly start tag.
        if (!guard_.feed(block_.data(), count)) {
            raise(guard_.refusal());
            return;
        }
        const int result = XmlLibrary::functions().xmlParseChunk(context_, block_.data(), static_cast<int>(count), 0);
        if (result != 0 && error_.empty()) raise("malformed XML document");
        return;
    }
    if (!guard_.finish()) {
        raise(guard_.refusal());
        return;
    }
    // The terminating call lets libxml2 report what only the end can show, such as an element left
    // open.
    const int result = XmlLibrary::functions().xmlParseChunk(context_, nullptr, 0, 1);
    finished_ = true;
    if (result != 0 && error_.empty()) raise("malformed XML document");
}

bool XmlPullParser::fill() {
    for (;;) {
        // Events queued before an error remain available; the error takes effect only when
        // position_ reaches it.
        const size_t limit = error_.empty() ? events_.size() : std::min(errorAt_, events_.size());
        if (position_ < limit) {
            // A text at the end may go on in the next block.
            const bool mayGrow = position_ + 1 == events_.size() && !finished_ && !stopped_ &&
                                 (isTextEvent(events_.back().type) || events_.back().type == CDSECT);
            // With START_TAG and TEXT queued and position_ at 1, the text is held back until
            // another event follows it or the document ends.
            if (!mayGrow) return true;
        } else if (!error_.empty()) {
            // Always throws here, and does so again on every later call, because error_ is never
            // cleared.
            throwIfFailed();
        } else if (finished_ || stopped_) {
            return false;
        }
        // The events walked are dropped before the next block; one that may
        // still grow moves to the front. The last tag's name goes with them.
        if (namePending_) takeName();
        if (position_ == events_.size()) {
            events_.clear();
            attributesFound_.clear();
            textSize_ = 0;
            position_ = 0;
        } else if (position_ > 0) {
            // A copy, because assign() below replaces the queue it comes from.
            Event pending = events_[position_];
            // The ranges may overlap, hence memmove. A text of 20 bytes at 500 moves to 0 and
            // textSize_ drops from 520 to 20.
            std::memmove(text_.data(), text_.data() + pending.begin, textSize_ - pending.begin);
            textSize_ -= pending.begin;
            pending.begin = 0;
            // Only text and CDATA events get here, and they have no attributes, so the attribute
            // list can be emptied.
            pending.firstAttribute = 0;
            events_.assign(1, pending);
            attributesFound_.clear();
            position_ = 0;
        }
        parseBlock();
    }
}

// Throws at once, so it must not be reached from a libxml2 callback; those use raise().
void XmlPullParser::fail(const std::string& description) const { throw XmlPullParserException(description); }

void XmlPullParser::throwIfFailed() const {
    if (!error_.empty()) fail(error_);
}

int XmlPullParser::getLineNumber() const { return eventType_ == START_DOCUMENT ? currentLine() : line_; }

const std::string& XmlPullParser::getAttributeName(int index) const {
    // Checked against attributeCount_, not the vector's size: attributes_ keeps strings from
    // earlier, larger tags beyond the count.
    if (eventType_ != START_TAG || index < 0 || static_cast<size_t>(index) >= attributeCount_)
        fail("attribute index " + std::to_string(index) + " out of range");
    return attributes_[static_cast<size_t>(index)].first;
}

const std::string& XmlPullParser::getAttributeValue(int index) const {
    if (eventType_ != START_TAG || index < 0 || static_cast<size_t>(index) >= attributeCount_)
        fail("attribute index " + std::to_string(index) + " out of range");
    return attributes_[static_cast<size_t>(index)].second;
}

void XmlPullParser::deliverStartTag(const Event& event) {
    // The root has depth 0, so 256 nested elements pass and the 257th fails.
    if (event.depth >= MAX_DEPTH)
        fail("line " + std::to_string(line_) + ": elements nested deeper than " + std::to_string(MAX_DEPTH));
    nameAt_ = event.name ? C(event.name) : text_.data() + event.begin;
    nameLength_ = event.name ? UnknownLength : event.length;
    namePending_ = true;
    // Only ever grows, so the strings keep their storage from one tag to the next.
    if (attributes_.size() < event.attributeCount) attributes_.resize(event.attributeCount);
    for (size_t i = 0; i < event.attributeCount; ++i) {
        const Attribute& found = attributesFound_[event.firstAttribute + i];
        if (found.valueLength > MAX_VALUE_LENGTH)
            fail("line " + std::to_string(line_) + ": attribute value longer than " + std::to_string(MAX_VALUE_LENGTH) +
                 " bytes");
        attributes_[i].first.assign(text_.data() + found.nameBegin, found.nameLength);
        attributes_[i].second.assign(text_.data() + found.valueBegin, found.valueLength);
    }
    // Set last: callers zero the count before delivering, so a tag refused above shows no
    // attributes.
    attributeCount_ = event.attributeCount;
}

void XmlPullParser::takeName() const {
    if (nameLength_ == UnknownLength)
        name_.assign(nameAt_);
    else
        name_.assign(nameAt_, nameLength_);
    namePending_ = false;
}

int XmlPullParser::nextFromBlocks() {
    // The end is final: further calls give END_DOCUMENT again without touching the stream.
    if (eventType_ == END_DOCUMENT) return eventType_;
    attributeCount_ = 0;
    if (!fill()) {
        eventType_ = END_DOCUMENT;
        return eventType_;
    }
    deliver(events_[position_++]);
    return eventType_;
}

std::string XmlPullParser::nextText() {
    if (eventType_ != START_TAG) fail("text requested outside a start tag");
    // The element's end tag, or one text and the end tag, already queued
    // whole: taken at once.
    if (position_ < events_.size() && position_ < errorAt_ && events_[position_].type == END_TAG) {
        attributeCount_ = 0;
        deliver(events_[position_++]);
        return std::string();
    }
    // A text over the limit is left to the loop below, which reports it.
    if (position_ + 1 < events_.size() && position_ + 1 < errorAt_ && events_[position_ + 1].type == END_TAG &&
        isTextEvent(events_[position_].type) && events_[position_].length <= MAX_VALUE_LENGTH) {
        attributeCount_ = 0;
        deliver(events_[position_]);
        // Delivering the END_TAG leaves value_ and valueLength_ alone, so they still describe the
        // text returned below.
        deliver(events_[position_ + 1]);
        position_ += 2;
        return std::string(value_, valueLength_);
    }
    std::string text;
    // Gathers text that comes in several events: a<!--x--><![CDATA[b]]> gives "ab". Each piece is
    // copied before the next call to next(), which may parse a block and overwrite it.
    for (;;) {
        switch (next()) {
            case TEXT:
            case CDSECT:
            case IGNORABLE_WHITESPACE:
                // The limit applies to the sum of the pieces and is tested before the copy;
                // exactly MAX_VALUE_LENGTH bytes pass.
                if (text.size() + valueLength_ > MAX_VALUE_LENGTH)
                    fail("line " + std::to_string(line_) + ": text longer than " + std::to_string(MAX_VALUE_LENGTH) +
                         " bytes");
                text.append(value_, valueLength_);
                break;
            case COMMENT:
            case PROCESSING_INSTRUCTION: break;
            case END_TAG: return text;
            case START_TAG:
                fail("line " + std::to_string(line_) + ": element '" + getName() + "' found where text was expected");
            default: fail("document ended inside an element");
        }
    }
}

}  // namespace Quellora
