// What was looked for and found as the separate debug file of one module
// image: the image's lookup keys (build id, debug-link name and CRC-32), the
// accepted path with the CRC-32 it had, and the reason the last candidate was
// refused or the accepted file could not be used. A value type: modules keep
// copies and write them into session documents.
#ifndef QLSYMBOL_QLDEBUGINFOFILE_H
#define QLSYMBOL_QLDEBUGINFOFILE_H

#include "QLSymbol/QLSymbolExport.h"

#include <cstdint>
#include <ostream>
#include <string>

#include "QLCore/QLModuleId.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUniqueArchivable.h"

namespace Quellora {

class QLSYMBOL_EXPORT QLDebugInfoFile : public QLUniqueArchivable, public QLUnarchivable {
public:
    // Problem codes.
    enum {
        PROBLEM_NONE = 0,
        // The candidate is the module's own file.
        PROBLEM_SAME_AS_MODULE = 1,
        PROBLEM_NOT_FOUND = 2,
        // The accepted file could not be opened and mapped.
        PROBLEM_UNREADABLE = 3,
        // Not ELF, or another architecture or ELF class than the image's.
        PROBLEM_MISMATCH = 4,
        PROBLEM_CRC_MISMATCH = 5,
    };

    // The invalid module id, empty texts, every number 0.
    QLDebugInfoFile();
    QLDebugInfoFile(const QLModuleId& moduleId, const std::string& buildId, const std::string& debugLink,
                    uint32_t expectedCrc32, const std::string& path);
    QLDebugInfoFile(const QLDebugInfoFile& other) = default;
    QLDebugInfoFile& operator=(const QLDebugInfoFile& other) = default;
    ~QLDebugInfoFile() override;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    const QLModuleId& moduleId() const { return *moduleId_; }
    // Stores the interned instance.
    void setModuleId(const QLModuleId& id);
    const std::string& buildId() const { return buildId_; }
    void setBuildId(const std::string& buildId) { buildId_ = buildId; }
    const std::string& debugLink() const { return debugLink_; }
    void setDebugLink(const std::string& debugLink) { debugLink_ = debugLink; }
    uint32_t expectedCrc32() const { return expectedCrc32_; }
    void setExpectedCrc32(uint32_t crc) { expectedCrc32_ = crc; }
    uint32_t calculatedCrc32() const { return calculatedCrc32_; }
    void setCalculatedCrc32(uint32_t crc) { calculatedCrc32_ = crc; }
    const std::string& path() const { return path_; }
    void setPath(const std::string& path) { path_ = path; }
    int32_t problem() const { return problem_; }
    void setProblem(int32_t problem) { problem_ = problem; }

private:
    const QLModuleId* moduleId_;
    std::string buildId_;
    std::string debugLink_;
    uint32_t expectedCrc32_;
    uint32_t calculatedCrc32_;
    std::string path_;
    int32_t problem_;
};

// Equal lookup keys: expected CRC-32, module id, debug link and build id. The
// path, the calculated CRC-32 and the problem are not compared.
QLSYMBOL_EXPORT bool operator==(const QLDebugInfoFile& a, const QLDebugInfoFile& b);
QLSYMBOL_EXPORT bool operator!=(const QLDebugInfoFile& a, const QLDebugInfoFile& b);
// "debug info file <path> for module <module id>".
QLSYMBOL_EXPORT std::ostream& operator<<(std::ostream& os, const QLDebugInfoFile& file);

}  // namespace Quellora

#endif
