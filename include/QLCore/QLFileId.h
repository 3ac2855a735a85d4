// Interned identifier of one file on one machine as of one modification time:
// the machine's system id, the path exactly as given and an order (the
// modification time in seconds since 1970). Two builds of a library at one
// path are two file ids. Also answers questions about the path text.
#ifndef QLCORE_QLFILEID_H
#define QLCORE_QLFILEID_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/ptime.hpp>

#include "QLCore/QLChildIdentifier.h"
#include "QLCore/QLOperatingSystem.h"
#include "QLCore/QLSystemId.h"

namespace Quellora {

class QLCORE_EXPORT QLFileId : public QLChildIdentifier<QLFileId, QLSystemId> {
public:
    // 1970-01-01 00:00:00, the origin of the order of system, process, thread
    // and file ids.
    static const boost::posix_time::ptime TIME_T_EPOCH;

    // The invalid value: the invalid system id, empty path, order 0.
    QLFileId();
    // The value constructors intern the system id they are given.
    QLFileId(const QLSystemId& system, const std::string& path, const unsigned long& order);
    QLFileId(const QLSystemId& system, const std::string& path, const boost::posix_time::ptime& time);
    // A file on this machine as found now: its modification time, or the
    // boot time when the file's status cannot be read.
    explicit QLFileId(const std::string& path);
    ~QLFileId() override;

    const QLSystemId& asSystemId() const { return parent(); }
    const std::string& path() const { return path_; }
    uint64_t order() const { return order_; }

    void encodeWithArchiver(QLArchiver* archiver) const override;
    virtual bool isValid() const;
    virtual std::ostream& getDescription(std::ostream& os) const;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    // Decompositions of the path (never throw; empty or false on failure).
    bool isAbsolutePath() const;
    std::string pathParent() const;
    std::string pathExtension() const;
    std::string pathLeafBase() const;
    std::string pathLeaf() const;
    // Whether the path belongs to the installation of the operating system;
    // looks at the text only.
    bool isSystemPath(const QLOperatingSystem& os) const;

    static const QLFileId& uniqueFileId(const QLFileId& file);
    static const QLFileId& uniqueFileId(const QLSystemId& system, const std::string& path,
                                        const boost::posix_time::ptime& time);
    static const QLFileId& uniqueFileId(const std::string& path);
    static const QLFileId& invalidFileId();

private:
    friend class QLInternedIdentifier<QLFileId>;

    auto fields() const { return std::tie(path_, order_); }

    std::string path_;
    uint64_t order_;
};

}  // namespace Quellora

#endif
