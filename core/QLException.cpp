/*
 * Records where an exception was thrown, with its message and the call stack, and prints them to a
 * stream or the log.
 */
#include "QLCore/QLException.h"

#include <iomanip>

#include "QLCore/QLCallstack.h"

namespace Quellora {

// Kept out of line so that it has a stack frame of its own, which the frame numbers below count
// on.
__attribute__((noinline)) QLException::QLException(std::string_view file, int line, const std::string& message)
    : file(file), line(line), message(message) {
    // Skip GetCallstack's own frame: frame 0 is this constructor, frame 1 the thrower.
    GetCallstack(callstack, true, 1);
    // Leaves work to do after the call above, so it cannot become a tail call that drops this
    // constructor's frame.
    asm volatile("" ::: "memory");
}

QLException::~QLException() = default;

const char* QLException::what() const noexcept { return message.c_str(); }

void QLException::getDescription(std::ostream& os) const {
    os << "Caught QLException: " << message << " at " << file << ":" << line << "\n";
    os << std::left;
    for (size_t i = 0; i < callstack.size(); ++i) os << '\t' << '#' << std::setw(3) << i << callstack[i] << '\n';
}

void QLException::printStackTrace() const {
    for (size_t i = 0; i < callstack.size(); ++i) {
        if (!_QLLogError && !_QLPrintError) continue;
        std::ostringstream os;
        os << '#' << std::left << std::setw(3) << i << callstack[i];
        _LOG(os.str(), _QLPrintError, _QLLogError, QLCaptureLogOn());
    }
}

}  // namespace Quellora
