/*
 * Turns an ELF image, or a static archive of ELF members, into the module's readers and one flat
 * list of sections. The constructors let the base class obtain the bytes, then load them if the
 * module id is valid. Loading hands the whole image, or each usable archive member in turn, to
 * _processElf, which makes the 32- or 64-bit reader and merges its sections, properties and base
 * address into the module. Archive members are laid out one after another, so each call depends on
 * the end address and section count left by the ones before.
 */
#include "QLSymbol/Elf/QLModuleElf.h"

#include <libelf.h>

#include "Elf/QLElf32Reader.h"
#include "Elf/QLElf64Reader.h"
#include "Elf/QLElfArchiveHeader.h"
#include "QLCore/QLArchitecture.h"
#include "QLCore/QLException.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLLogging.h"

namespace Quellora {

// With no id given, the base starts from the invalid id, and the real one is built from the path
// and the architecture found in the bytes. When the bytes are neither ELF nor an archive the id
// stays invalid, so initIfValid loads nothing.
QLModuleElf::QLModuleElf(const std::string& path, long offset, const std::string& name)
    : QLModule(QLModuleId::invalidModuleId(), path, offset, name) {
    const QLElfHeader header(imageBytes_, imageSize_, 0);
    if (header.isElf()) {
        moduleId_ = &QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(path), header.architecture());
    } else {
        const QLElfArchiveHeader archive(imageBytes_, imageSize_, 0);
        if (archive.isArchive())
            moduleId_ = &QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(path), archive.architecture());
    }
    initIfValid();
}

QLModuleElf::QLModuleElf(const QLModuleId& moduleId, const std::string& path, long offset, const std::string& name)
    : QLModule(moduleId, path, offset, name) {
    initIfValid();
}

QLModuleElf::QLModuleElf(const QLModuleId& moduleId, int fd, const std::string& path, long offset,
                         const std::string& name)
    : QLModule(moduleId, fd, path, offset, name) {
    initIfValid();
}

QLModuleElf::QLModuleElf(const QLModuleId& moduleId, const void* data, unsigned long size, const std::string& name)
    : QLModule(moduleId, data, size, name) {
    initIfValid();
}

QLModuleElf::~QLModuleElf() = default;

void QLModuleElf::initIfValid() {
    if (moduleId_->isValid() && imageBytes_ && imageSize_ != 0) _initFromMemory(imageBytes_, imageSize_);
}

void QLModuleElf::_initFromMemory(const void* data, unsigned long size) {
    // libelf requires this version handshake before its other calls; EV_NONE means the library
    // does not support the version this code was built with.
    if (elf_version(EV_CURRENT) == EV_NONE) QL_THROW("libelf out of date\n");
    // The identification bytes that open an ELF file take 16 bytes, so anything shorter cannot be
    // one.
    if (!data || size <= 15) {
        QL_LOG_WARNING("invalid ELF data for " << *moduleId_);
        return;
    }
    const QLElfHeader header(data, size, 0);
    if (header.isElf()) {
        // For a plain image a mismatch is only reported and loading goes on; an archive with the
        // wrong architecture is refused further down.
        if (header.architecture() != moduleId_->architecture())
            QL_LOG_WARNING("architecture mismatch for "
                           << *moduleId_ << "\nelf arch = " << ArchitectureToPrettyString(header.architecture())
                           << "\nmodule arch = " << ArchitectureToPrettyString(moduleId_->architecture()));
        // The empty member name leaves the section names as the reader gave them.
        _processElf(header, data, size, 0, 0, 0, std::string());
    } else {
        // Read only when the image is not ELF itself: most are.
        const QLElfArchiveHeader archive(data, size, 0);
        if (!archive.isArchive()) {
            QL_LOG_WARNING("did not recognize ELF header for " << *moduleId_);
            return;
        }
        if (archive.architecture() != moduleId_->architecture()) {
            QL_LOG_WARNING("architecture mismatch for " << *moduleId_);
            return;
        }
        const QLElfArchiveHeader::MemberHeaders& members = archive.memberHeaders();
        const QLElfArchiveHeader::Ranges& ranges = archive.memberFileRanges();
        const unsigned char* const bytes = static_cast<const unsigned char*>(data);
        unsigned long nextAddress = 4096;
        // Headers and file ranges are parallel lists: index i means the same member in both.
        for (std::size_t i = 0; i < members.size() && i < ranges.size(); ++i) {
            if (members[i].kind() != QLElfArchiveMemberHeader::MemberKindRegular) continue;
            const unsigned long start = static_cast<unsigned long>(ranges[i].location());
            const unsigned long length = static_cast<unsigned long>(ranges[i].length());
            // The order of the tests matters: start is known not to exceed size before size -
            // start is computed, so the unsigned subtraction cannot wrap. Comparing length with
            // the remainder also avoids the overflow that start + length could have.
            if (ranges[i].location() < 0 || ranges[i].length() < 0 || start > size || length > size - start) {
                QL_LOG_WARNING("invalid static archive member file range " << QLRange<unsigned long>(start, length)
                                                                           << " for " << moduleId_->asFileId().path()
                                                                           << "(" << members[i].name() << ")");
                continue;
            }
            const QLElfHeader member(bytes + start, length, 0);
            if (!member.isElf()) {
                // A member of another kind (a text file, say) is passed over
                // like an unreadable one; the other members stay usable.
                QL_LOG_WARNING("skipping static archive member " << moduleId_->asFileId().path() << "("
                                                                 << members[i].name() << ") that is not ELF");
                continue;
            }
            // The number of sections gathered so far is passed as the member's first section
            // index, so members must be processed in the order in which their sections are
            // appended.
            const boost::shared_ptr<QLModuleReader> reader =
                _processElf(member, bytes + start, length, static_cast<long>(start), nextAddress,
                            static_cast<int>(sections_.size()), members[i].name());
            const unsigned long end = static_cast<const QLElfReader&>(*reader).endArchiveAddress();
            // Rounds up to the next multiple of 4096: an end of 5000 gives 8192, and an end of
            // exactly 8192 stays 8192.
            nextAddress = (end + 4095) / 4096 * 4096;
        }
    }
    // Both section maps, from the list in index order.
    setSections(Sections(sections_));
}

boost::shared_ptr<QLModuleReader> QLModuleElf::_processElf(const QLElfHeader& header, const void* data,
                                                           unsigned long size, const long& archiveOffset,
                                                           const unsigned long& archiveAddress,
                                                           const int& archiveSectionIndex,
                                                           const std::string& memberName) {
    // Must be read before addReader below, after which the list is no longer empty.
    const bool first = readers_.empty();
    const std::string& path = moduleId_->asFileId().path();
    boost::shared_ptr<QLModuleReader> reader;
    if (header.is64Bit())
        reader.reset(new QLElf64Reader(path, *moduleId_, data, size, nullptr, archiveOffset, archiveAddress,
                                       archiveSectionIndex, false));
    else
        reader.reset(new QLElf32Reader(path, *moduleId_, data, size, nullptr, archiveOffset, archiveAddress,
                                       archiveSectionIndex, false));
    addReader(reader);
    // The first reader sets both values. Later a lower value of either kind replaces both, so the
    // pair comes from a single reader.
    if (first || reader->baseFileOffset() < baseFileOffset_ || reader->baseAddress() < baseAddress_) {
        baseAddress_ = reader->baseAddress();
        baseFileOffset_ = reader->baseFileOffset();
    }
    properties_ += reader->properties();
    for (const boost::shared_ptr<QLSection>& section : reader->sections()) {
        // Tells apart the equally named sections of different members, as in ".text [a.o]". The
        // pointer is shared, so the new name also shows on the section object the reader handed
        // out.
        if (!memberName.empty()) section->setName(section->name() + " [" + memberName + "]");
        sections_.push_back(section);
    }
    return reader;
}

}  // namespace Quellora
