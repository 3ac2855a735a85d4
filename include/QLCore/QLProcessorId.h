// Interned identifier of one logical processor of a machine, by its index.
#ifndef QLCORE_QLPROCESSORID_H
#define QLCORE_QLPROCESSORID_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <ostream>
#include <tuple>

#include "QLCore/QLChildIdentifier.h"
#include "QLCore/QLSystemId.h"

namespace Quellora {

class QLCORE_EXPORT QLProcessorId : public QLChildIdentifier<QLProcessorId, QLSystemId> {
public:
    // The invalid value: the invalid system id, index -1.
    QLProcessorId();
    // Interns the system id it is given.
    QLProcessorId(const QLSystemId& system, int index);
    ~QLProcessorId() override;

    const QLSystemId& asSystemId() const { return parent(); }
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
    friend class QLInternedIdentifier<QLProcessorId>;

    auto fields() const { return std::tie(index_); }

    int32_t index_;
};

}  // namespace Quellora

#endif
