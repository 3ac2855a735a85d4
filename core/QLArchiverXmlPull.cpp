/*
 * Writes the archive as XML to the stream, call by call. Text that needs escaping is written
 * escaped and marked: an element's text by a token, attributes by a space-separated list of their
 * names. That list collects in escapedAttributes_ until the next call that starts or ends an
 * element, which must write the marker first. finishEncoding comes last because it ends the
 * document.
 */
#include "QLArchiverXmlPull.h"

#include "QLCore/QLException.h"
#include "XmlTextEscape.h"

namespace Quellora {

namespace {
const std::string NoNamespace;
const std::string Encoding("UTF-8");
}  // namespace

boost::shared_ptr<QLArchiver> QLArchiver::createArchiver(std::ostream& stream) {
    return boost::shared_ptr<QLArchiver>(new QLArchiverXmlPull(stream));
}

QLArchiverXmlPull::QLArchiverXmlPull(std::ostream& stream) : QLArchiver(stream), serializer_(stream, Encoding) {
    // Taken from the base class, whose constructor has already set the default, so both settings
    // start out equal.
    serializer_.setFeature(XmlSerializer::FEATURE_INDENT_OUTPUT, prettyPrint());
    serializer_.startDocument(Encoding, true);
}

QLArchiverXmlPull::~QLArchiverXmlPull() = default;

void QLArchiverXmlPull::setPrettyPrint(bool prettyPrint) {
    QLArchiver::setPrettyPrint(prettyPrint);
    serializer_.setFeature(XmlSerializer::FEATURE_INDENT_OUTPUT, prettyPrint);
}

void QLArchiverXmlPull::setStringAttribute(const std::string& value, const std::string& name) {
    setCStringAttribute(value.c_str(), name);
}

void QLArchiverXmlPull::declareNamespace(const std::string& uri, const std::string& prefix) {
    serializer_.namespaceDeclaration(prefix, uri);
}

void QLArchiverXmlPull::setCStringAttribute(const char* value, const std::string& name) {
    if (!value) QL_THROW("invalid_argument: null attribute value for '" << name << "'");
    // XML forbids two attributes of one name on an element, so a caller's attribute must not clash
    // with the marker.
    if (name == XmlTextEscape::MarkerAttribute)
        QL_THROW("invalid_argument: the attribute name '" << name << "' is reserved");
    if (!XmlTextEscape::needsEscape(value)) {
        serializer_.attribute(NoNamespace, name, value);
        return;
    }
    XmlTextEscape::escape(value, escaped_);
    serializer_.attribute(NoNamespace, name, escaped_.c_str());
    // Escaped attributes "a" and "b" on one element give the list "a b".
    if (!escapedAttributes_.empty()) escapedAttributes_ += ' ';
    escapedAttributes_ += name;
}

void QLArchiverXmlPull::writeEscapeMarker() {
    if (escapedAttributes_.empty()) return;
    serializer_.attribute(NoNamespace, XmlTextEscape::MarkerAttribute, escapedAttributes_.c_str());
    // Without the reset, the next element would be marked for attributes it does not have.
    escapedAttributes_.clear();
}

void QLArchiverXmlPull::encodeCStringForKey(const char* text, const std::string& key) {
    if (!text) QL_THROW("invalid_argument: null text for element '" << key << "'");
    // A pending marker belongs to the enclosing element, whose start tag closes once this one
    // begins.
    writeEscapeMarker();
    serializer_.startTag(NoNamespace, key);
    if (XmlTextEscape::needsEscape(text)) {
        // Written before the text, since no attribute can follow content.
        serializer_.attribute(NoNamespace, XmlTextEscape::MarkerAttribute, XmlTextEscape::TextToken.c_str());
        XmlTextEscape::escape(text, escaped_);
        serializer_.text(escaped_.c_str());
    } else if (*text) {
        serializer_.text(text);
    }
    serializer_.endTag(NoNamespace, key);
}

void QLArchiverXmlPull::beginElementWithName(const std::string& key) {
    writeEscapeMarker();
    serializer_.startTag(NoNamespace, key);
}

void QLArchiverXmlPull::endElementWithName(const std::string& key) {
    // An element with attributes but no children reaches its end with the marker still pending.
    writeEscapeMarker();
    serializer_.endTag(NoNamespace, key);
}

void QLArchiverXmlPull::finishEncoding() {
    writeEscapeMarker();
    serializer_.flush();
    serializer_.endDocument();
}

}  // namespace Quellora
