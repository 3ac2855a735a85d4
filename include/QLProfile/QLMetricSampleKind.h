// What the six kinds of metric sample share: a reference to the interned
// identifier of the sampled object, archived after the values under the
// kind's key. Kind supplies identifierKey(), internId(const Id&) and
// invalidId() as static members.
#ifndef QLPROFILE_QLMETRICSAMPLEKIND_H
#define QLPROFILE_QLMETRICSAMPLEKIND_H

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLMetricSample.h"

namespace Quellora {

template <class Kind, class Id>
class QLMetricSampleKind : public QLMetricSample {
public:
    typedef Id IdType;

    // Values first, then the identifier as an object.
    void encodeWithArchiver(QLArchiver* archiver) const override {
        QLMetricSample::encodeWithArchiver(archiver);
        archiver->encodeObjectForKey(id_, Kind::identifierKey());
    }

    // The identifier is replaced only once it has been read and interned, so
    // a failure leaves the values read so far beside the former identifier.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override {
        QLMetricSample::decodeWithUnarchiver(unarchiver);
        Id read;
        unarchiver->decodeObjectForKey(Kind::identifierKey(), &read);
        id_ = &Kind::internId(read);
    }

protected:
    // Interned identifiers live until the process ends: the sample keeps a
    // pointer and never frees it.
    QLMetricSampleKind() : id_(&Kind::invalidId()) {}
    explicit QLMetricSampleKind(const Id& id) : id_(&Kind::internId(id)) {}
    QLMetricSampleKind(const QLMetricSampleKind&) = default;
    QLMetricSampleKind& operator=(const QLMetricSampleKind&) = default;
    ~QLMetricSampleKind() override = default;

    const Id& identifier() const { return *id_; }

private:
    const Id* id_;
};

}  // namespace Quellora

#endif
