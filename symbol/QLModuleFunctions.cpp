/*
 * Turns a path and an architecture into the one registered module for that pair, probing the file
 * as an ELF image first and as an archive second. A module already registered is answered before a
 * new one is made, and an empty pointer means nothing could be opened. The bundle functions answer
 * that no path is a bundle.
 */
#include "QLSymbol/QLModuleFunctions.h"

#include "Elf/QLElfArchiveHeader.h"
#include "QLSymbol/Elf/QLElfHeader.h"
#include "QLSymbol/Elf/QLModuleElf.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLModuleId.h"

namespace Quellora {

boost::shared_ptr<QLModule> openModule(const std::string& path, const std::string& fileToRead,
                                       QLArchitecture architecture) {
    if (!fileToRead.empty())
        QL_LOG_DEBUG("open module at path: " << path << " [" << fileToRead << "]");
    else
        QL_LOG_DEBUG("open module at path: " << path);
    // The contents may come from another file, but the identity below is always built from path.
    const std::string& probe = fileToRead.empty() ? path : fileToRead;
    bool readable = false;
    const QLElfHeader header(probe, 0);
    if (header.isElf()) {
        readable = true;
        if (architecture == QLArchitectureUnknown)
            architecture = header.architecture();
        else if (header.architecture() != architecture)
            return boost::shared_ptr<QLModule>();
    } else {
        const QLElfArchiveHeader archive(probe, 0);
        if (archive.isArchive()) {
            readable = true;
            if (architecture == QLArchitectureUnknown)
                architecture = archive.architecture();
            else if (archive.architecture() != architecture)
                return boost::shared_ptr<QLModule>();
        }
    }
    // Happens when neither header was recognised and the caller named no architecture, so no id
    // can be formed.
    if (architecture == QLArchitectureUnknown) return boost::shared_ptr<QLModule>();
    const QLModuleId& moduleId = QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(path), architecture);
    if (boost::shared_ptr<QLModule> registered = QLModule::moduleWithId(moduleId)) return registered;
    // Checked only after the registry: with a given architecture, a module registered earlier is
    // still found when its file can no longer be recognised.
    if (!readable) return boost::shared_ptr<QLModule>();
    const boost::shared_ptr<QLModule> made(new QLModuleElf(moduleId, fileToRead, 0, ""));
    // Another thread may have registered a module of this id meanwhile:
    // then that one is answered and this one dropped.
    return QLModule::registerOrGetModule(made);
}

bool isBundle(const std::string&) { return false; }

std::string bundleResourcePath(const std::string&, const std::string&, const std::string&, const std::string&) {
    return std::string();
}

std::string bundleExecutablePath(const std::string&) { return std::string(); }

}  // namespace Quellora
