// One entry of a QLPropertyMap: key, value as text and a type code.
#ifndef QLCORE_QLPROPERTYMAPPAIR_H
#define QLCORE_QLPROPERTYMAPPAIR_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <ostream>
#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/operators.hpp>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLUnarchivable.h"

namespace Quellora {

class QLCORE_EXPORT QLPropertyMapPair : public QLArchivable,
                                        public QLUnarchivable,
                                        boost::equality_comparable<QLPropertyMapPair> {
public:
    typedef int32_t QLPropertyType;

    QLPropertyMapPair();
    QLPropertyMapPair(const std::string& key, const std::string& value, QLPropertyType type);
    ~QLPropertyMapPair() override;

    // Key and Val; the type is not written.
    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Key and Val, then a Type element when one follows (read and dropped);
    // the type is left as it is.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    // key="<key>" <tab>value="<value>", no line end.
    void getDescription(std::ostream& os) const;

    const std::string& key() const { return key_; }
    const std::string& value() const { return value_; }
    QLPropertyType type() const { return type_; }

    bool operator==(const QLPropertyMapPair& other) const;

private:
    std::string key_;
    std::string value_;
    QLPropertyType type_;
};

QLCORE_EXPORT std::ostream& operator<<(std::ostream& os, const QLPropertyMapPair& pair);

}  // namespace Quellora

#endif
