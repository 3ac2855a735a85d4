// The one exception type the system throws: place, message and the call stack
// captured where it was made.
#ifndef QLCORE_QLEXCEPTION_H
#define QLCORE_QLEXCEPTION_H

#include "QLCore/QLCoreExport.h"

#include <exception>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "QLCore/QLLogging.h"

namespace Quellora {

class QLCORE_EXPORT QLException : public std::exception {
public:
    QLException(std::string_view file, int line, const std::string& message);
    ~QLException() override;
    QLException(const QLException&) = default;
    QLException& operator=(const QLException&) = default;

    const char* what() const noexcept override;
    void getDescription(std::ostream& os) const;
    void printStackTrace() const;

    std::string file;
    int line;
    std::string message;
    std::vector<std::string> callstack;
};

}  // namespace Quellora

// Throws QLException with this site's place; the message is a stream expression.
#define QL_THROW(expr)                                                            \
    do {                                                                          \
        std::ostringstream qlThrowStream_;                                        \
        qlThrowStream_ << expr;                                                   \
        throw ::Quellora::QLException(QL_SOURCE, __LINE__, qlThrowStream_.str()); \
    } while (0)

#endif
