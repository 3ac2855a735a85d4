// The XML archiver: turns the keyed archiver's elements and attributes into a
// UTF-8 XML document through the pull serializer. Strings XML cannot carry
// are written in the escaped transport form and marked as such.
#ifndef QLCORE_QLARCHIVERXMLPULL_H
#define QLCORE_QLARCHIVERXMLPULL_H

#include <string>

#include "QLCore/QLArchiver.h"
#include "XmlSerializer.h"

namespace Quellora {

class QLArchiverXmlPull : public QLArchiver {
public:
    // Writes the XML declaration before it returns.
    explicit QLArchiverXmlPull(std::ostream& stream);
    ~QLArchiverXmlPull() override;

    void setPrettyPrint(bool prettyPrint) override;
    void setStringAttribute(const std::string& value, const std::string& name) override;
    void encodeCStringForKey(const char* text, const std::string& key) override;
    void setCStringAttribute(const char* value, const std::string& name) override;
    void declareNamespace(const std::string& uri, const std::string& prefix) override;
    void beginElementWithName(const std::string& key) override;
    void endElementWithName(const std::string& key) override;
    void finishEncoding() override;

private:
    // Writes the marker for the escaped attributes of the start tag being
    // written, while attributes are still allowed.
    void writeEscapeMarker();

    XmlSerializer serializer_;
    std::string escapedAttributes_;
    std::string escaped_;
};

}  // namespace Quellora

#endif
