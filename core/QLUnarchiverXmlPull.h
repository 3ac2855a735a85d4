// The XML unarchiver: reads a document written by the XML archiver strictly
// forward through the pull parser. Elements are found by position; a key
// only checks that the element at the current position has that name.
#ifndef QLCORE_QLUNARCHIVERXMLPULL_H
#define QLCORE_QLUNARCHIVERXMLPULL_H

#include <map>
#include <memory>
#include <string>

#include "QLCore/QLUnarchiver.h"
#include "XmlPullParser.h"

namespace Quellora {

class QLUnarchiverXmlPull : public QLUnarchiver {
public:
    explicit QLUnarchiverXmlPull(std::istream& stream);
    ~QLUnarchiverXmlPull() override;

    bool hasValueForKey(const std::string& key) override;
    void decodeStringForKey(const std::string& key, std::string& value) override;
    void decodeObjectForKey(const std::string& key, QLUnarchivable* object) override;
    bool hasAttribute(const std::string& name) override;
    void getStringAttribute(const std::string& name, std::string& value) override;
    void enterElementWithName(const std::string& key) override;
    void exitElementWithName(const std::string& key) override;
    void skipElementWithName(const std::string& key) override;
    bool finishDecoding() override;

    // Moves to the next start tag or the end of the document, passing over
    // everything else (end tags included), and takes the start tag's
    // attributes; false at the end of the document. Does not move past the
    // start tag.
    bool _advanceToStartTag();

private:
    std::unique_ptr<XmlPullParser> parser_;
    std::map<std::string, std::string> currentAttributes_;
    // The start tag reached last marks its text as escaped.
    bool textEscaped_;
};

}  // namespace Quellora

#endif
