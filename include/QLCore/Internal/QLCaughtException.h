// The text of the exception being handled, for the one log entry a handler
// that goes on writes: inside a catch block only.
#ifndef QLCORE_INTERNAL_QLCAUGHTEXCEPTION_H
#define QLCORE_INTERNAL_QLCAUGHTEXCEPTION_H

#include <exception>
#include <string>

namespace Quellora {

// What() of a standard exception; "unknown exception" for anything else.
inline std::string QLCaughtExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace Quellora

#endif
