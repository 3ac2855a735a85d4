// The front end's action for a fired hotkey: the front end subclasses it
// through its generated wrappers and overrides run(). The object belongs to
// the front end and must outlive its registrations.
#ifndef QLCOREUI_QLJNICALLBACK_H
#define QLCOREUI_QLJNICALLBACK_H

#include "QLCoreUI/QLCoreUIExport.h"

namespace Quellora {

class QLCOREUI_EXPORT QLJNICallback {
public:
    QLJNICallback() = default;
    virtual ~QLJNICallback();

    // Called on the hotkey client's listener thread for each press.
    virtual void run() const;

    void operator()() const { run(); }
};

}  // namespace Quellora

#endif
