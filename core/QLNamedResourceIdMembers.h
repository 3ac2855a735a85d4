// The archive form shared by the disk and network-interface ids, defined
// inside the library only: their source files include this header.
#ifndef QLCORE_QLNAMEDRESOURCEIDMEMBERS_H
#define QLCORE_QLNAMEDRESOURCEIDMEMBERS_H

#include <string>

#include "QLChildIdentifierMembers.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLNamedResourceId.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

template <class Derived>
void QLNamedResourceId<Derived>::encodeNameAndSystem(QLArchiver* archiver) const {
    static const std::string KeySysId("SysId");
    static const std::string KeyName("Name");
    this->encodeParent(archiver, KeySysId);
    archiver->encodeStringForKey(name_, KeyName);
}

template <class Derived>
void QLNamedResourceId<Derived>::decodeNameAndSystem(QLUnarchiver* unarchiver) {
    static const std::string KeySysId("SysId");
    static const std::string KeyName("Name");
    this->decodeParent(unarchiver, KeySysId);
    unarchiver->decodeStringForKey(KeyName, name_);
}

}  // namespace Quellora

#endif
