// Interned identifier of one section of a module, by its index.
#ifndef QLCORE_QLSECTIONID_H
#define QLCORE_QLSECTIONID_H

#include "QLCore/QLCoreExport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>

#include <boost/operators.hpp>

#include "QLCore/QLModuleId.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUniqueArchivable.h"

namespace Quellora {

class QLCORE_EXPORT QLSectionId : public QLUniqueArchivable,
                    public QLUnarchivable,
                    boost::equality_comparable<QLSectionId>,
                    boost::less_than_comparable<QLSectionId> {
public:
    // The invalid value: the invalid module id, index -1.
    QLSectionId();
    // Interns the module id it is given.
    QLSectionId(const QLModuleId& module, int index);
    QLSectionId(const QLSectionId& other);
    QLSectionId& operator=(const QLSectionId& other);
    ~QLSectionId() override;

    const QLModuleId& asModuleId() const { return *module_; }
    const QLFileId& asFileId() const { return module_->asFileId(); }
    const QLSystemId& asSystemId() const { return module_->asSystemId(); }
    int index() const { return index_; }

    bool isValid() const { return index_ >= 0 && module_->isValid(); }
    std::ostream& getDescription(std::ostream& os) const;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    static const QLSectionId& uniqueSectionId(const QLSectionId& section);
    static const QLSectionId& uniqueSectionId(const QLModuleId& module, int index);
    static const QLSectionId& invalidSectionId();

private:
    friend bool operator==(const QLSectionId& a, const QLSectionId& b);
    friend bool operator<(const QLSectionId& a, const QLSectionId& b);
    friend std::size_t hash_value(const QLSectionId& section);

    const QLModuleId* module_;
    int32_t index_;
    mutable std::atomic<uint64_t> hash_;
};

QLCORE_EXPORT bool operator==(const QLSectionId& a, const QLSectionId& b);
QLCORE_EXPORT bool operator<(const QLSectionId& a, const QLSectionId& b);
QLCORE_EXPORT std::size_t hash_value(const QLSectionId& section);
QLCORE_EXPORT std::ostream& operator<<(std::ostream& os, const QLSectionId& section);

}  // namespace Quellora

#endif
