// Interned identifier of one logical processor of a machine, by its index.
#ifndef QLCORE_QLPROCESSORID_H
#define QLCORE_QLPROCESSORID_H

#include "QLCore/QLCoreExport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>

#include <boost/operators.hpp>

#include "QLCore/QLSystemId.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUniqueArchivable.h"

namespace Quellora {

class QLCORE_EXPORT QLProcessorId : public QLUniqueArchivable,
                      public QLUnarchivable,
                      boost::equality_comparable<QLProcessorId>,
                      boost::less_than_comparable<QLProcessorId> {
public:
    // The invalid value: the invalid system id, index -1.
    QLProcessorId();
    // Interns the system id it is given.
    QLProcessorId(const QLSystemId& system, int index);
    QLProcessorId(const QLProcessorId& other);
    QLProcessorId& operator=(const QLProcessorId& other);
    ~QLProcessorId() override;

    const QLSystemId& asSystemId() const { return *system_; }
    int index() const { return index_; }

    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Valid when the index is not negative and the system id is valid.
    virtual bool isValid() const;
    virtual std::ostream& getDescription(std::ostream& os) const;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    static const QLProcessorId& uniqueProcessorId(const QLProcessorId& processor);
    static const QLProcessorId& uniqueProcessorId(const QLSystemId& system, int index);
    static const QLProcessorId& invalidProcessorId();

private:
    friend bool operator==(const QLProcessorId& a, const QLProcessorId& b);
    friend bool operator<(const QLProcessorId& a, const QLProcessorId& b);
    friend std::size_t hash_value(const QLProcessorId& processor);

    const QLSystemId* system_;
    int32_t index_;
    mutable std::atomic<uint64_t> hash_;
};

QLCORE_EXPORT bool operator==(const QLProcessorId& a, const QLProcessorId& b);
QLCORE_EXPORT bool operator<(const QLProcessorId& a, const QLProcessorId& b);
QLCORE_EXPORT std::size_t hash_value(const QLProcessorId& processor);
QLCORE_EXPORT std::ostream& operator<<(std::ostream& os, const QLProcessorId& processor);

}  // namespace Quellora

#endif
