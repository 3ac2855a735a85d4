// An archivable object that holds a Widget by value, as identifiers hold
// their parents, for the archive tests.
#ifndef QLTESTS_HOLDER_H
#define QLTESTS_HOLDER_H

#include "QLCore/QLArchivable.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUnarchiver.h"
#include "Widget.h"

namespace qltest {

class Holder : public Quellora::QLArchivable, public Quellora::QLUnarchivable {
public:
    void encodeWithArchiver(Quellora::QLArchiver* archiver) const override {
        archiver->encodeObjectForKey(&widget, "Parent");
    }
    void decodeWithUnarchiver(Quellora::QLUnarchiver* unarchiver) override {
        unarchiver->decodeObjectForKey("Parent", &widget);
    }
    Widget widget;
};

}  // namespace qltest

#endif
