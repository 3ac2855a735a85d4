// Interface of a class that reports error and warning ids and knows their
// user texts. An implementation writes the text of an id it reports itself
// and answers true; for any other id it answers what its base class's
// implementation answers, so a class hierarchy forms one chain.
#ifndef QLCORE_QLERRORMESSAGEPROVIDER_H
#define QLCORE_QLERRORMESSAGEPROVIDER_H

#include "QLCore/QLCoreExport.h"

#include <ostream>
#include <string>

namespace Quellora {

class QLCORE_EXPORT QLErrorMessageProvider {
public:
    QLErrorMessageProvider() = default;
    virtual ~QLErrorMessageProvider() = default;

    virtual bool getErrorMessage(std::ostream& os, const std::string& errorId) const = 0;
    virtual bool getWarningMessage(std::ostream& os, const std::string& warningId) const = 0;
};

}  // namespace Quellora

#endif
