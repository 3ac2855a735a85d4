#include "XmlPullParser.h"

#include <cstring>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include "XmlErrorCapture.h"
#include "XmlLibrary.h"

namespace Quellora {

namespace {

const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// No network, no DTD loading or defaulted attributes, no entity
// substitution, no size exemptions; diagnostics come only through the
// error callback.
const int ReaderOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

}  // namespace

XmlPullParser::XmlPullParser(std::istream& stream)
    : stream_(stream),
      guard_(MAX_ATTRIBUTES),
      routing_(&XmlPullParser::errorCallback, this),
      reader_(nullptr),
      eventType_(START_DOCUMENT),
      attributeCount_(0),
      pendingEndTag_(false),
      streamFailed_(false) {
    XmlLibrary::initialize();
    XmlErrorRouting::Scope scope(routing_);
    // Reads the first bytes of the document, which may already be refused;
    // the destructor does not run for a constructor that throws.
    reader_ = xmlReaderForIO(&XmlPullParser::readCallback, nullptr, this, nullptr, nullptr, ReaderOptions);
    try {
        throwIfFailed();
    } catch (...) {
        if (reader_) xmlFreeTextReader(reader_);
        reader_ = nullptr;
        throw;
    }
    if (!reader_) fail("cannot create the XML reader");
    xmlTextReaderSetStructuredErrorHandler(reader_, &XmlPullParser::errorCallback, this);
}

XmlPullParser::~XmlPullParser() {
    if (!reader_) return;
    XmlErrorCapture capture(nullptr, nullptr);
    xmlFreeTextReader(reader_);
}

int XmlPullParser::readCallback(void* context, char* buffer, int length) {
    auto* self = static_cast<XmlPullParser*>(context);
    if (self->streamFailed_ || length <= 0) return self->streamFailed_ ? -1 : 0;
    if (!self->guard_.refusal().empty()) return -1;
    // Nothing may unwind through libxml2: a stream that throws counts as failed.
    try {
        self->stream_.read(buffer, length);
        if (!self->stream_.bad()) {
            const int count = static_cast<int>(self->stream_.gcount());
            const bool accepted =
                count > 0 ? self->guard_.feed(buffer, static_cast<size_t>(count)) : self->guard_.finish();
            return accepted ? count : -1;
        }
    } catch (...) {
    }
    self->streamFailed_ = true;
    return -1;
}

void XmlPullParser::errorCallback(void* context, _xmlError* error) {
    auto* self = static_cast<XmlPullParser*>(context);
    if (!error || error->level < XML_ERR_ERROR) return;
    // Undeclared namespace prefixes do not change what is read: names are
    // taken as written.
    if (error->domain == XML_FROM_NAMESPACE) return;
    if (!self->error_.empty()) return;
    std::string message = error->message ? error->message : "XML parse error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    if (error->line > 0) message = "line " + std::to_string(error->line) + ": " + message;
    self->error_ = message;
}

void XmlPullParser::fail(const std::string& description) const { throw XmlPullParserException(description); }

void XmlPullParser::throwIfFailed() const {
    if (!guard_.refusal().empty()) fail(guard_.refusal());
    if (streamFailed_) fail("the input stream failed");
    if (!error_.empty()) fail(error_);
}

int XmlPullParser::getLineNumber() const { return reader_ ? xmlTextReaderGetParserLineNumber(reader_) : -1; }

const std::string& XmlPullParser::getAttributeName(int index) const {
    if (eventType_ != START_TAG || index < 0 || static_cast<size_t>(index) >= attributeCount_)
        fail("attribute index " + std::to_string(index) + " out of range");
    return attributes_[static_cast<size_t>(index)].first;
}

const std::string& XmlPullParser::getAttributeValue(int index) const {
    if (eventType_ != START_TAG || index < 0 || static_cast<size_t>(index) >= attributeCount_)
        fail("attribute index " + std::to_string(index) + " out of range");
    return attributes_[static_cast<size_t>(index)].second;
}

bool XmlPullParser::readNode() {
    XmlErrorRouting::Scope scope(routing_);
    const int result = xmlTextReaderRead(reader_);
    throwIfFailed();
    if (result < 0) fail("malformed XML document");
    return result == 1;
}

void XmlPullParser::readStartTag() {
    if (xmlTextReaderDepth(reader_) >= MAX_DEPTH)
        fail("line " + std::to_string(getLineNumber()) + ": elements nested deeper than " + std::to_string(MAX_DEPTH));
    name_.assign(C(xmlTextReaderConstName(reader_)));
    attributeCount_ = 0;
    if (xmlTextReaderHasAttributes(reader_) == 1) {
        while (xmlTextReaderMoveToNextAttribute(reader_) == 1) {
            const char* value = C(xmlTextReaderConstValue(reader_));
            const size_t length = value ? std::strlen(value) : 0;
            if (length > MAX_VALUE_LENGTH)
                fail("line " + std::to_string(getLineNumber()) + ": attribute value longer than " +
                     std::to_string(MAX_VALUE_LENGTH) + " bytes");
            if (attributes_.size() <= attributeCount_) attributes_.emplace_back();
            auto& attribute = attributes_[attributeCount_++];
            attribute.first.assign(C(xmlTextReaderConstName(reader_)));
            attribute.second.assign(value ? value : "", length);
        }
        xmlTextReaderMoveToElement(reader_);
        throwIfFailed();
    }
    pendingEndTag_ = xmlTextReaderIsEmptyElement(reader_) == 1;
    eventType_ = START_TAG;
}

int XmlPullParser::next() {
    if (eventType_ == END_DOCUMENT) return eventType_;
    attributeCount_ = 0;
    if (pendingEndTag_) {
        pendingEndTag_ = false;
        eventType_ = END_TAG;
        return eventType_;
    }
    if (!readNode()) {
        eventType_ = END_DOCUMENT;
        return eventType_;
    }
    switch (xmlTextReaderNodeType(reader_)) {
        case XML_READER_TYPE_ELEMENT: readStartTag(); break;
        case XML_READER_TYPE_END_ELEMENT:
            name_.assign(C(xmlTextReaderConstName(reader_)));
            eventType_ = END_TAG;
            break;
        case XML_READER_TYPE_TEXT: eventType_ = TEXT; break;
        case XML_READER_TYPE_CDATA: eventType_ = CDSECT; break;
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: eventType_ = IGNORABLE_WHITESPACE; break;
        case XML_READER_TYPE_COMMENT: eventType_ = COMMENT; break;
        case XML_READER_TYPE_PROCESSING_INSTRUCTION: eventType_ = PROCESSING_INSTRUCTION; break;
        case XML_READER_TYPE_DOCUMENT_TYPE:
            fail("line " + std::to_string(getLineNumber()) + ": document type declarations are not allowed");
        case XML_READER_TYPE_ENTITY_REFERENCE:
        case XML_READER_TYPE_ENTITY:
            fail("line " + std::to_string(getLineNumber()) + ": entity references are not allowed");
        default:
            fail("line " + std::to_string(getLineNumber()) + ": unexpected XML node type " +
                 std::to_string(xmlTextReaderNodeType(reader_)));
    }
    return eventType_;
}

std::string XmlPullParser::nextText() {
    if (eventType_ != START_TAG) fail("text requested outside a start tag");
    std::string text;
    for (;;) {
        switch (next()) {
            case TEXT:
            case CDSECT:
            case IGNORABLE_WHITESPACE: {
                const char* value = C(xmlTextReaderConstValue(reader_));
                const size_t length = value ? std::strlen(value) : 0;
                if (text.size() + length > MAX_VALUE_LENGTH)
                    fail("line " + std::to_string(getLineNumber()) + ": text longer than " +
                         std::to_string(MAX_VALUE_LENGTH) + " bytes");
                text.append(value ? value : "", length);
                break;
            }
            case COMMENT:
            case PROCESSING_INSTRUCTION: break;
            case END_TAG: return text;
            case START_TAG:
                fail("line " + std::to_string(getLineNumber()) + ": element '" + name_ +
                     "' found where text was expected");
            default: fail("document ended inside an element");
        }
    }
}

}  // namespace Quellora
