/*
 * Streams an XML document through a libxml2 text writer into a std::ostream. Names, sizes and
 * nesting are checked before the writer is driven, and the writer's result goes to check(), which
 * turns failures into exceptions. Output travels from libxml2's buffer through writeCallback to
 * the stream, so a stream error may surface in a later call than the one that produced the bytes.
 * openTags_ mirrors the writer's open elements, while startTagAttributes_ and startTagBytes_
 * belong to the start tag begun last. Calls must follow document order: start tag, its attributes,
 * text or children, end tag.
 */
#include "XmlSerializer.h"

#include <cstring>

#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlwriter.h>

#include "QLCore/QLException.h"
#include "XmlErrorCapture.h"
#include "XmlLibrary.h"
#include "XmlPullParser.h"
#include "XmlTextEscape.h"

namespace Quellora {

const char* const XmlSerializer::FEATURE_INDENT_OUTPUT = "http://xmlpull.org/v1/doc/features.html#indent-output";

namespace {
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// What the reader would refuse is refused here, so that no document is
// written that cannot be read back.
void checkLength(const char* value, const char* what) {
    // strlen counts the bytes before escaping, so this limits the value itself, not its size as
    // written. A value of exactly the maximum length passes.
    if (std::strlen(value) > XmlPullParser::MAX_VALUE_LENGTH)
        QL_THROW("invalid_argument: " << what << " longer than " << XmlPullParser::MAX_VALUE_LENGTH
                                      << " bytes cannot be read back");
}

// The reader takes a start tag in one piece of at most MAX_VALUE_LENGTH
// bytes as written; attribute values grow by their character references.
// This bound is never below the written size.
size_t writtenAttributeBound(const std::string& name, const char* value) {
    // For a two-byte name and the value a&b the sum is 2 + 4 + 1 + 5 + 1 = 13, because the
    // ampersand grows to five bytes.
    size_t size = name.size() + 4;  // blank, =, two quotes
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p) {
        switch (*p) {
            case '"': size += 6; break;
            case '&':
            case '\n':
            case '\r':
            case '\t': size += 5; break;
            case '<':
            case '>': size += 4; break;
            // Each byte of a multi-byte character counts 4: a two-byte character such as é counts
            // 8, while its reference takes 6.
            default: size += *p >= 0x80 ? 4 : 1;  // non-ASCII characters become &#x...;
        }
    }
    return size;
}

// startTag() does not compare startTagBytes_ with the reader's limit, so for a tag without
// attributes this cap is what bounds its size.
const size_t MaxNameLength = 50000;
// Kept free below the reader's limit for bytes the running sum leaves out, such as the extra slash
// of an element closed in its own start tag.
const size_t StartTagSlack = 100000;
}  // namespace

// The stream is held by reference and must outlive this object, since even the destructor may
// write to it. The encoding is only checked here, not stored.
XmlSerializer::XmlSerializer(std::ostream& stream, const std::string& encoding)
    : stream_(stream), writer_(nullptr), streamFailed_(false), startTagBytes_(0) {
    XmlLibrary::initialize();
    XmlErrorCapture capture(nullptr, nullptr);
    if (encoding != "UTF-8") QL_THROW("invalid_argument: unsupported XML encoding '" << encoding << "'");
    // The callback gets this object as its context, so the object must stay at one address while
    // the writer lives. No close callback is given: the stream stays the caller's.
    xmlOutputBufferPtr out =
        XmlLibrary::functions().xmlOutputBufferCreateIO(&XmlSerializer::writeCallback, nullptr, this, nullptr);
    if (!out) QL_THROW("bad_alloc");
    writer_ = XmlLibrary::functions().xmlNewTextWriter(out);  // owns out from here on
    if (!writer_) QL_THROW("bad_alloc");
    // Sets only the unit of indentation, two blanks per level; it shows once setFeature() switches
    // indenting on.
    XmlLibrary::functions().xmlTextWriterSetIndentString(writer_, X("  "));
}

XmlSerializer::~XmlSerializer() {
    // Frees the writer and its output buffer, flushing what is left.
    if (!writer_) return;
    XmlErrorCapture capture(nullptr, nullptr);
    // This can still call writeCallback, but no check() follows, so a stream failure here goes
    // unreported. Call endDocument() or flush() first to learn of one.
    XmlLibrary::functions().xmlFreeTextWriter(writer_);
}

int XmlSerializer::writeCallback(void* context, const char* buffer, int length) {
    // A failed stream is reported by check() after the writer call returns;
    // libxml2 is told the bytes went out, so it prints no message of its own.
    auto* self = static_cast<XmlSerializer*>(context);
    // Nothing may unwind through libxml2: a stream that throws counts as failed.
    if (!self->streamFailed_) {
        try {
            self->stream_.write(buffer, length);
            // The flag is never reset: later bytes are dropped, so nothing lands behind a gap, and
            // every later check() throws.
            if (!self->stream_) self->streamFailed_ = true;
        } catch (...) {
            self->streamFailed_ = true;
        }
    }
    return length;
}

// The stream is tested first because writeCallback reports success to libxml2 even after a
// failure. The writer call runs as this method's argument, so a failure during it is already
// recorded here.
void XmlSerializer::check(int result, const char* operation, const std::string& name) const {
    if (streamFailed_) QL_THROW("XML writer: the output stream failed");
    if (result < 0) {
        if (name.empty()) QL_THROW("XML writer: " << operation << " is not allowed here");
        QL_THROW("XML writer: " << operation << " '" << name << "' is not allowed here");
    }
}

// The size comparison catches a NUL inside the name, which the C calls would silently cut off
// there. An empty name fails xmlValidateName.
void XmlSerializer::checkName(const std::string& ns, const std::string& name) const {
    if (!ns.empty()) QL_THROW("invalid_argument: XML namespaces are not supported ('" << ns << "')");
    // libxml2 checks the characters of a name, not that its bytes are UTF-8.
    if (name.size() != std::char_traits<char>::length(name.c_str()) || name.size() > MaxNameLength ||
        XmlTextEscape::needsEscape(name.c_str()) || XmlLibrary::functions().xmlValidateName(X(name.c_str()), 0) != 0)
        QL_THROW("invalid_argument: '" << name << "' is not an XML name");
}

void XmlSerializer::setFeature(const std::string& name, bool state) {
    if (name != FEATURE_INDENT_OUTPUT) QL_THROW("invalid_argument: unsupported XML writer feature '" << name << "'");
    XmlLibrary::functions().xmlTextWriterSetIndent(writer_, state ? 1 : 0);
}

void XmlSerializer::startDocument(const std::string& encoding, bool standalone) {
    XmlErrorCapture capture(nullptr, nullptr);
    // A null version makes libxml2 write 1.0.
    check(XmlLibrary::functions().xmlTextWriterStartDocument(writer_, nullptr, encoding.c_str(),
                                                             standalone ? "yes" : "no"),
          "the XML declaration");
}

void XmlSerializer::startTag(const std::string& ns, const std::string& name) {
    checkName(ns, name);
    // The new element is not on the stack yet, so reaching MAX_DEPTH open tags already refuses one
    // more.
    if (openTags_.size() >= static_cast<size_t>(XmlPullParser::MAX_DEPTH))
        QL_THROW("invalid_argument: elements nested deeper than " << XmlPullParser::MAX_DEPTH
                                                                  << " cannot be read back");
    XmlErrorCapture capture(nullptr, nullptr);
    check(XmlLibrary::functions().xmlTextWriterStartElement(writer_, X(name.c_str())), "start tag", name);
    // Pushed only after the writer accepted the tag, so the stack never holds an element the
    // writer did not open.
    openTags_.push_back(name);
    // Counts the name and the two angle brackets; attributes add their bounds to this.
    startTagBytes_ = name.size() + 2;
    startTagAttributes_.clear();
}

void XmlSerializer::attribute(const std::string& ns, const std::string& name, const char* value) {
    checkName(ns, name);
    static const std::string NoElement;
    // Used only in messages. With no element open it is empty, and the writer itself refuses the
    // attribute further down.
    const std::string& element = openTags_.empty() ? NoElement : openTags_.back();
    // The reader would take a declaration as a namespace, not an attribute.
    if (name == "xmlns" || name.compare(0, 6, "xmlns:") == 0)
        QL_THROW("invalid_argument: the attribute name '" << name << "' declares a namespace");
    for (const std::string& written : startTagAttributes_)
        if (written == name) QL_THROW("invalid_argument: attribute '" << name << "' of '" << element << "' set twice");
    if (startTagAttributes_.size() >= XmlPullParser::MAX_ATTRIBUTES)
        QL_THROW("invalid_argument: more than " << XmlPullParser::MAX_ATTRIBUTES << " attributes on '" << element
                                                << "' cannot be read back");
    // The bound is added before the test, so a refused attribute still counts towards this start
    // tag.
    startTagBytes_ += writtenAttributeBound(name, value);
    if (startTagBytes_ > XmlPullParser::MAX_VALUE_LENGTH - StartTagSlack)
        QL_THROW("invalid_argument: attributes of '" << element << "' too long to be read back");
    XmlErrorCapture capture(nullptr, nullptr);
    check(XmlLibrary::functions().xmlTextWriterWriteAttribute(writer_, X(name.c_str()), X(value)), "attribute", name);
    startTagAttributes_.push_back(name);
}

void XmlSerializer::namespaceDeclaration(const std::string& prefix, const std::string& uri) {
    const std::string name = prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix;
    if (!prefix.empty()) checkName(std::string(), prefix);
    if (uri.empty()) QL_THROW("invalid_argument: empty namespace URI for '" << name << "'");
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and be
    // refused as blanks.
    for (const char c : uri)
        if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '<' || c == '>' || c == '&' || c == '\x7f')
            QL_THROW("invalid_argument: namespace URI '" << uri << "' is not a plain URI");
    static const std::string NoElement;
    const std::string& element = openTags_.empty() ? NoElement : openTags_.back();
    for (const std::string& written : startTagAttributes_)
        if (written == name) QL_THROW("invalid_argument: attribute '" << name << "' of '" << element << "' set twice");
    if (startTagAttributes_.size() >= XmlPullParser::MAX_ATTRIBUTES)
        QL_THROW("invalid_argument: more than " << XmlPullParser::MAX_ATTRIBUTES << " attributes on '" << element
                                                << "' cannot be read back");
    startTagBytes_ += writtenAttributeBound(name, uri.c_str());
    if (startTagBytes_ > XmlPullParser::MAX_VALUE_LENGTH - StartTagSlack)
        QL_THROW("invalid_argument: attributes of '" << element << "' too long to be read back");
    XmlErrorCapture capture(nullptr, nullptr);
    check(XmlLibrary::functions().xmlTextWriterWriteAttribute(writer_, X(name.c_str()), X(uri.c_str())), "attribute",
          name);
    // Declarations share this list with ordinary attributes, so both count towards MAX_ATTRIBUTES.
    startTagAttributes_.push_back(name);
}

void XmlSerializer::text(const char* text) {
    checkLength(text, "a text");
    XmlErrorCapture capture(nullptr, nullptr);
    check(XmlLibrary::functions().xmlTextWriterWriteString(writer_, X(text)), "text");
    startTagAttributes_.clear();
}

// The namespace of an end tag is its start tag's: the writer closes the element
// it has open, so only the name is checked.
void XmlSerializer::endTag(const std::string& /*ns*/, const std::string& name) {
    if (openTags_.empty() || openTags_.back() != name)
        QL_THROW("logic_error: end tag '"
                 << name << "' does not close "
                 << (openTags_.empty() ? std::string("any element") : "'" + openTags_.back() + "'"));
    XmlErrorCapture capture(nullptr, nullptr);
    check(XmlLibrary::functions().xmlTextWriterEndElement(writer_), "end tag", name);
    // Popped only after the writer closed the element, which keeps the stack in step when check()
    // throws.
    openTags_.pop_back();
    startTagAttributes_.clear();
}

void XmlSerializer::endDocument() {
    XmlErrorCapture capture(nullptr, nullptr);
    check(XmlLibrary::functions().xmlTextWriterEndDocument(writer_), "end of document");
    // The writer has just closed every element still open, so the stack is emptied without
    // separate endTag() calls.
    openTags_.clear();
    // Moves libxml2's buffered bytes into the stream first; flushing the stream before that would
    // miss them.
    check(XmlLibrary::functions().xmlTextWriterFlush(writer_), "flush");
    stream_.flush();
    if (!stream_) QL_THROW("XML writer: the output stream failed");
}

// Hands libxml2's buffer to the stream but does not flush the stream itself, unlike endDocument().
void XmlSerializer::flush() {
    XmlErrorCapture capture(nullptr, nullptr);
    check(XmlLibrary::functions().xmlTextWriterFlush(writer_), "flush");
}

}  // namespace Quellora
