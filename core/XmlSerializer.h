// Streaming XML writer over libxml2's text writer: UTF-8 output to a
// std::ostream, optional indentation. Text and attribute values are escaped
// as markup requires; the caller hands in only characters XML can carry.
// Values and nesting the pull parser would refuse are refused here.
#ifndef QLCORE_XMLSERIALIZER_H
#define QLCORE_XMLSERIALIZER_H

#include <ostream>
#include <string>
#include <vector>

struct _xmlTextWriter;

namespace Quellora {

class XmlSerializer {
public:
    // Switches indented output on and off.
    static const char* const FEATURE_INDENT_OUTPUT;

    XmlSerializer(std::ostream& stream, const std::string& encoding);
    ~XmlSerializer();
    XmlSerializer(const XmlSerializer&) = delete;
    XmlSerializer& operator=(const XmlSerializer&) = delete;

    void setFeature(const std::string& name, bool state);
    void startDocument(const std::string& encoding, bool standalone);
    // Namespaces are not used: the namespace argument must be empty.
    // endTag must name the element begun last.
    void startTag(const std::string& ns, const std::string& name);
    // Only directly after startTag, before any text or child; each name once
    // per element, at most XmlPullParser::MAX_ATTRIBUTES of them, and no
    // namespace declaration.
    void attribute(const std::string& ns, const std::string& name, const char* value);
    // A namespace declaration (xmlns, or xmlns:prefix for a prefix), under
    // the same rules as an attribute; the URI must not be empty and must be
    // written without escapes.
    void namespaceDeclaration(const std::string& prefix, const std::string& uri);
    void text(const char* text);
    void endTag(const std::string& ns, const std::string& name);
    // Closes every open element and hands all output to the stream.
    void endDocument();
    void flush();

private:
    static int writeCallback(void* context, const char* buffer, int length);
    void check(int result, const char* operation, const std::string& name = std::string()) const;
    void checkName(const std::string& ns, const std::string& name) const;

    std::ostream& stream_;
    _xmlTextWriter* writer_;
    bool streamFailed_;
    std::vector<std::string> openTags_;
    // Attribute names of the start tag being written.
    std::vector<std::string> startTagAttributes_;
    // Upper bound of the written size of the start tag being written.
    size_t startTagBytes_;
};

}  // namespace Quellora

#endif
