// Interface of an object that can read itself back from a QLUnarchiver, in
// the order its encoder wrote its keys.
#ifndef QLCORE_QLUNARCHIVABLE_H
#define QLCORE_QLUNARCHIVABLE_H

#include "QLCore/QLCoreExport.h"

namespace Quellora {

class QLUnarchiver;

class QLCORE_EXPORT QLUnarchivable {
public:
    virtual ~QLUnarchivable() = default;
    virtual void decodeWithUnarchiver(QLUnarchiver* unarchiver) = 0;
};

}  // namespace Quellora

#endif
