// A small archivable object with an identity in documents, for the archive
// tests.
#ifndef QLTESTS_WIDGET_H
#define QLTESTS_WIDGET_H

#include <cstdint>
#include <string>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"
#include "QLCore/QLUniqueArchivable.h"

namespace qltest {

// Carries a string and a 64-bit integer through an archive: encoding writes them under "Label" and
// "Count", and decoding reads the same keys back into the same fields. Keys and types must match
// in both methods for a round trip to restore the values.
class Widget : public Quellora::QLUniqueArchivable, public Quellora::QLUnarchivable {
public:
    Widget() = default;
    Widget(const std::string& label, int64_t count) : label(label), count(count) {}
    void encodeWithArchiver(Quellora::QLArchiver* archiver) const override {
        archiver->encodeStringForKey(label, "Label");
        archiver->encodeIntegerForKey(count, "Count");
    }
    void decodeWithUnarchiver(Quellora::QLUnarchiver* unarchiver) override {
        unarchiver->decodeStringForKey("Label", label);
        unarchiver->decodeIntegerForKey("Count", count);
    }
    std::string label;
    int64_t count = 0;
};

}  // namespace qltest

#endif
