#include "XmlSerializer.h"

#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlwriter.h>

#include "QLCore/QLException.h"
#include "XmlLibrary.h"

namespace Quellora {

const char* const XmlSerializer::FEATURE_INDENT_OUTPUT =
    "http://xmlpull.org/v1/doc/features.html#indent-output";

namespace {
const xmlChar* X(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}
}  // namespace

XmlSerializer::XmlSerializer(std::ostream& stream, const std::string& encoding)
    : stream_(stream), writer_(nullptr), streamFailed_(false) {
    XmlLibrary::initialize();
    if (encoding != "UTF-8") QL_THROW("invalid_argument: unsupported XML encoding '" << encoding << "'");
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(&XmlSerializer::writeCallback, nullptr, this, nullptr);
    if (!out) QL_THROW("bad_alloc");
    writer_ = xmlNewTextWriter(out);  // owns out from here on
    if (!writer_) QL_THROW("bad_alloc");
    xmlTextWriterSetIndentString(writer_, X("  "));
}

XmlSerializer::~XmlSerializer() {
    // Frees the writer and its output buffer, flushing what is left.
    if (writer_) xmlFreeTextWriter(writer_);
}

int XmlSerializer::writeCallback(void* context, const char* buffer, int length) {
    // A failed stream is reported by check() after the writer call returns;
    // libxml2 is told the bytes went out, so it prints no message of its own.
    auto* self = static_cast<XmlSerializer*>(context);
    if (!self->streamFailed_) {
        self->stream_.write(buffer, length);
        if (!self->stream_) self->streamFailed_ = true;
    }
    return length;
}

void XmlSerializer::check(int result, const char* operation, const std::string& name) const {
    if (streamFailed_) QL_THROW("XML writer: the output stream failed");
    if (result < 0) {
        if (name.empty()) QL_THROW("XML writer: " << operation << " is not allowed here");
        QL_THROW("XML writer: " << operation << " '" << name << "' is not allowed here");
    }
}

void XmlSerializer::checkName(const std::string& ns, const std::string& name) const {
    if (!ns.empty()) QL_THROW("invalid_argument: XML namespaces are not supported ('" << ns << "')");
    if (xmlValidateName(X(name.c_str()), 0) != 0 || name.size() != std::char_traits<char>::length(name.c_str()))
        QL_THROW("invalid_argument: '" << name << "' is not an XML name");
}

void XmlSerializer::setFeature(const std::string& name, bool state) {
    if (name != FEATURE_INDENT_OUTPUT) QL_THROW("invalid_argument: unsupported XML writer feature '" << name << "'");
    xmlTextWriterSetIndent(writer_, state ? 1 : 0);
}

void XmlSerializer::startDocument(const std::string& encoding, bool standalone) {
    check(xmlTextWriterStartDocument(writer_, nullptr, encoding.c_str(), standalone ? "yes" : "no"),
          "the XML declaration");
}

void XmlSerializer::startTag(const std::string& ns, const std::string& name) {
    checkName(ns, name);
    check(xmlTextWriterStartElement(writer_, X(name.c_str())), "start tag", name);
    openTags_.push_back(name);
}

void XmlSerializer::attribute(const std::string& ns, const std::string& name, const char* value) {
    checkName(ns, name);
    check(xmlTextWriterWriteAttribute(writer_, X(name.c_str()), X(value)), "attribute", name);
}

void XmlSerializer::text(const char* text) {
    check(xmlTextWriterWriteString(writer_, X(text)), "text");
}

void XmlSerializer::endTag(const std::string& ns, const std::string& name) {
    if (openTags_.empty() || openTags_.back() != name)
        QL_THROW("logic_error: end tag '" << name << "' does not close "
                 << (openTags_.empty() ? std::string("any element") : "'" + openTags_.back() + "'"));
    check(xmlTextWriterEndElement(writer_), "end tag", name);
    openTags_.pop_back();
}

void XmlSerializer::endDocument() {
    check(xmlTextWriterEndDocument(writer_), "end of document");
    openTags_.clear();
    check(xmlTextWriterFlush(writer_), "flush");
    stream_.flush();
    if (!stream_) QL_THROW("XML writer: the output stream failed");
}

void XmlSerializer::flush() {
    check(xmlTextWriterFlush(writer_), "flush");
}

}  // namespace Quellora
