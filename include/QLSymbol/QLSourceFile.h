// The text of one source file with its identifier and modification time, kept
// once per file in a process-wide registry so that session documents and the
// front end can show the sources that line tables refer to.
#ifndef QLSYMBOL_QLSOURCEFILE_H
#define QLSYMBOL_QLSOURCEFILE_H

#include "QLSymbol/QLSymbolExport.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "QLCore/QLData.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUniqueArchivable.h"

namespace Quellora {

class QLSYMBOL_EXPORT QLSourceFile : public QLUniqueArchivable, public QLUnarchivable, private boost::noncopyable {
public:
    // The largest file whose text is read (64 MiB); a larger file gets the
    // shared empty text.
    static constexpr uint64_t MAX_SOURCE_SIZE = uint64_t(64) << 20;

    // Archive keys.
    static const std::string KeyFileId;
    static const std::string KeyFileModTime;
    static const std::string KeySrcData;

    // Reads path, or the file id's own path when path is empty. Paths come
    // from debug information, so the file is read as the real user the
    // process started with, only when it is a regular file of at most
    // MAX_SOURCE_SIZE bytes, and without waiting on it. Never fails: a file
    // that cannot be read gives the shared empty text (and not-a-date-time
    // when its time cannot be read either).
    QLSourceFile(const QLFileId& fileId, const std::string& path);
    // The invalid file id, not-a-date-time and no text at all; receives
    // decodeWithUnarchiver.
    QLSourceFile();
    ~QLSourceFile() override;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    virtual std::ostream& getDescription(std::ostream& os) const;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    const QLFileId& sourceFileId() const { return *fileId_; }
    const boost::posix_time::ptime& sourceFileModifiedTime() const { return modifiedTime_; }
    boost::shared_ptr<QLData> source() const { return source_; }
    // ISO 8601 extended text with nanoseconds when there are any; a whole
    // second ends in ".0"; special values spelled out ("not-a-date-time").
    std::string modifiedTimeAsString() const;

    // Registry of source files by file id. Look-ups answer by value, so a
    // record stays alive for its holder across a concurrent flush.
    //
    // Adds the record; throws for an empty pointer, an invalid id or another
    // record under an equal id. Registering the same record again does
    // nothing.
    static void registerSourceFile(const boost::shared_ptr<QLSourceFile>& sourceFile);
    // Adds the record unless one is registered under an equal id, and answers
    // the registered one; for readers that may race to register one file.
    // Throws for an empty pointer or an invalid id.
    static boost::shared_ptr<QLSourceFile> registerOrGetSourceFile(const boost::shared_ptr<QLSourceFile>& sourceFile);
    // The registered record, or an empty pointer.
    static boost::shared_ptr<QLSourceFile> sourceFileWithId(const QLFileId& fileId);
    static void flushRegisteredSourceFiles();
    // The ids of the records whose file lies on system; all of them for an
    // invalid system id.
    static void getSourceFileIdsForSystem(std::vector<QLFileId>& ids, const QLSystemId& system);

private:
    void readSource(const std::string& path);

    const QLFileId* fileId_;
    boost::posix_time::ptime modifiedTime_;
    boost::shared_ptr<QLData> source_;
};

QLSYMBOL_EXPORT std::ostream& operator<<(std::ostream& os, const QLSourceFile& sourceFile);
QLSYMBOL_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLSourceFile>& sourceFile);

}  // namespace Quellora

#endif
