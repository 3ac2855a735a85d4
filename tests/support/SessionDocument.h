// Reads a session document as a client program does: the archive's "Session"
// object into a profile, registering what it references. A damaged document
// throws the unarchiver's QLException.
#pragma once

#include <fstream>
#include <string>

#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLSessionProfile.h"

namespace qltest {

inline void readSessionDocument(const std::string& path, Quellora::QLSessionProfile& profile) {
    std::ifstream in(path);
    boost::shared_ptr<Quellora::QLUnarchiver> unarchiver = Quellora::QLUnarchiver::createUnarchiver(in);
    unarchiver->decodeObjectForKey("Session", static_cast<Quellora::QLUnarchivable*>(&profile));
}

}  // namespace qltest
