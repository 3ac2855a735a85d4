#include "QLSymbolScavenger.h"

namespace Quellora {

QLSymbolScavenger::~QLSymbolScavenger() = default;

const boost::shared_ptr<QLSymbolScavenger>& QLSymbolScavenger::symbolScavengerForArchitecture(
    QLArchitecture /*architecture*/) {
    static const boost::shared_ptr<QLSymbolScavenger> none;
    return none;
}

}  // namespace Quellora
