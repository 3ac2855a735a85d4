#include "QLSymbol/QLSourceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "QLCore/Internal/QLTimeText.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLException.h"
#include "QLCore/Internal/QLRegistry.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {

typedef QLRegistry<QLFileId, QLSourceFile, &QLSourceFile::sourceFileId> Registry;

// Never destroyed, so that records stay reachable from code that runs while
// the process exits.
Registry& registry() {
    // Held here: the kind's name and the source's are made on the first call
    // only, not on every look-up.
    static Registry& made = Registry::leaked("source file", QL_SOURCE);
    return made;
}

// Made when the library loads, before any thread of the process can ask.
const bool kRegistryMade = (registry(), true);

}  // namespace

const std::string QLSourceFile::KeyFileId("FileId");
const std::string QLSourceFile::KeyFileModTime("FileModTime");
const std::string QLSourceFile::KeySrcData("SrcData");

QLSourceFile::QLSourceFile(const QLFileId& fileId, const std::string& path)
    : fileId_(&QLFileId::uniqueFileId(fileId)), modifiedTime_(boost::posix_time::not_a_date_time) {
    readSource(path.empty() ? fileId_->path() : path);
    if (!source_) source_ = QLData::EMPTY_DATA_PTR;
}

QLSourceFile::QLSourceFile() : fileId_(&QLFileId::invalidFileId()), modifiedTime_(boost::posix_time::not_a_date_time) {}

QLSourceFile::~QLSourceFile() = default;

// The path comes from a binary's debug information: it is read as the real
// user the process started with, never with the rights of an effective root,
// and skipped when that switch does not take effect. Only a regular file is
// opened (tested before the open, so that no device or FIFO is opened at all,
// and again on the open descriptor); the open does not wait, and a file above
// the size cap is not read.
void QLSourceFile::readSource(const std::string& path) {
    // A relative path is relative to a directory of the machine that built
    // the binary; against our working directory it would name another file.
    if (path.empty() || path[0] != '/') return;
    QLEffectiveUser realUser(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
    if (realUser.failed()) return;

    modifiedTime_ = FileModifiedTime(path);
    if (modifiedTime_.is_special()) return;

    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<uint64_t>(st.st_size) > MAX_SOURCE_SIZE) {
        ::close(fd);
        return;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    boost::shared_ptr<QLData> text(new QLData(size));
    unsigned char* bytes = text->mutableBytes();
    uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            done = 0;
            break;
        }
        if (n == 0) break;  // the file shrank while it was read
        done += static_cast<uint64_t>(n);
    }
    ::close(fd);
    if (done == 0) return;
    if (done < size) text->setSize(done);
    source_ = text;
}

void QLSourceFile::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeObjectForKey(fileId_, KeyFileId);
    archiver->encodeTimeForKey(modifiedTime_, KeyFileModTime);
    archiver->encodeObjectForKey(source_.get(), KeySrcData);
}

std::ostream& QLSourceFile::getDescription(std::ostream& os) const { return os << *fileId_; }

// The file id's element may be a reference to an id that the document wrote
// in full earlier; the copyable form of the object decoding follows it.
void QLSourceFile::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLFileId fileId;
    unarchiver->decodeObjectForKey(KeyFileId, &fileId);
    fileId_ = &QLFileId::uniqueFileId(fileId);
    unarchiver->decodeTimeForKey(KeyFileModTime, modifiedTime_);
    unarchiver->decodeObjectForKey(KeySrcData, source_);
}

std::string QLSourceFile::modifiedTimeAsString() const { return QLTimeText::format(modifiedTime_); }

void QLSourceFile::registerSourceFile(const boost::shared_ptr<QLSourceFile>& sourceFile) { registry().add(sourceFile); }

boost::shared_ptr<QLSourceFile> QLSourceFile::registerOrGetSourceFile(
    const boost::shared_ptr<QLSourceFile>& sourceFile) {
    return registry().addOrGet(sourceFile);
}

boost::shared_ptr<QLSourceFile> QLSourceFile::sourceFileWithId(const QLFileId& fileId) {
    return registry().find(fileId);
}

void QLSourceFile::flushRegisteredSourceFiles() { registry().flush(); }

void QLSourceFile::getSourceFileIdsForSystem(std::vector<QLFileId>& ids, const QLSystemId& system) {
    ids.clear();
    registry().collectIds(ids, [&system](const QLFileId& id, const boost::shared_ptr<QLSourceFile>&) {
        return !system.isValid() || id.asSystemId() == system;
    });
}

std::ostream& operator<<(std::ostream& os, const QLSourceFile& sourceFile) { return sourceFile.getDescription(os); }

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLSourceFile>& sourceFile) {
    if (sourceFile) sourceFile->getDescription(os);
    return os;
}

}  // namespace Quellora
