// Copy-on-write for a value held through a shared pointer by several
// objects at once (the maps processes of one layout share): the holder about
// to change the value makes it its own first.
#ifndef QLPROFILE_QLOWNSHAREDCOPY_H
#define QLPROFILE_QLOWNSHAREDCOPY_H

#include <utility>

#include "QLCore/QLBoostConfig.h"
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

namespace Quellora {

// The value to change: made from `made` when none is held, copied first when
// another holder has it too. The count is read with acquire order, so
// whatever a holder that has since let go did with the value is over before
// it is written through the answer.
template <class T, class... Args>
T& ownSharedCopy(boost::shared_ptr<T>& held, Args&&... made) {
    if (!held)
        held = boost::make_shared<T>(std::forward<Args>(made)...);
    else if (held.use_count() != 1)
        held = boost::make_shared<T>(*held);
    return *held;
}

}  // namespace Quellora

#endif
