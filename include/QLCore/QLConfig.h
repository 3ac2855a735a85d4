// Base of every archived configuration: a name, a description and a format
// version written as the attributes majorVersion and minorVersion. Subclasses
// override the version and append their own keys after the base's.
#ifndef QLCORE_QLCONFIG_H
#define QLCORE_QLCONFIG_H

#include "QLCore/QLCoreExport.h"

#include <string>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLUnarchivable.h"

namespace Quellora {

class QLCORE_EXPORT QLConfig : public QLArchivable, public QLUnarchivable {
public:
    QLConfig(const std::string& name, const std::string& description);
    ~QLConfig() override;

    // Sets the version attributes (the element must have no child yet), then
    // writes Name and Description (as description() answers).
    void encodeWithArchiver(QLArchiver* archiver) const override;
    virtual const std::string& name() const;
    virtual void setName(const std::string& name);
    virtual const std::string& description() const;
    virtual void setDescription(const std::string& description);
    // Reads Name and Description; the version attributes are not looked at,
    // so an archive of any version reads the same way.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
    virtual int getCurrentMajorVersion() const;
    virtual int getCurrentMinorVersion() const;

private:
    std::string name_;
    std::string description_;
};

}  // namespace Quellora

#endif
