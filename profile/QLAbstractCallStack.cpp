/*
 * Prints a call stack one frame per line and compares two stacks by their frames' addresses,
 * relying on the derived class for size() and frameAtIndex().
 */
#include "QLProfile/QLAbstractCallStack.h"

#include <ios>

#include "QLProfile/QLAbstractCallFrame.h"

namespace Quellora {

namespace {

// The width of the largest label of a stack of n frames, n - 1: the
// smallest d with 10^d >= n (0 for a single frame).
int labelWidth(int n) {
    // For n = 10 the largest label is 9 and the width 1; for n = 11 it is 2. The power is a long
    // long because it can reach 10^10, beyond a 32-bit int.
    int width = 0;
    for (long long power = 1; power < n; power *= 10) ++width;
    return width;
}

}  // namespace

QLAbstractCallStack::~QLAbstractCallStack() = default;

void QLAbstractCallStack::getDescription(std::ostream& os) const {
    const int n = size();
    const int width = labelWidth(n);
    for (int i = 0; i < n; ++i) {
        // Writing an empty string at width 2 * i gives the indentation, so index 3 is set in by
        // six fill characters.
        const std::streamsize saved = os.width(2 * i);
        os << "";
        os.width(saved);
        os << "[";
        const std::ios_base::fmtflags flags = os.flags();
        os.setf(std::ios_base::right, std::ios_base::adjustfield);
        os.setf(std::ios_base::dec, std::ios_base::basefield);
        os.width(width);
        // Labels count down to 0 at the last index: three frames are labelled 2, 1, 0.
        os << n - 1 - i;
        os.width(saved);
        os.flags(flags);
        os << "] " << *frameAtIndex(i) << std::endl;
    }
}

bool operator==(const QLAbstractCallStack& a, const QLAbstractCallStack& b) {
    const int n = a.size();
    if (n != b.size()) return false;
    for (int i = 0; i < n; ++i)
        if (a.frameAtIndex(i)->address() != b.frameAtIndex(i)->address()) return false;
    return true;
}

std::ostream& operator<<(std::ostream& os, const QLAbstractCallStack& stack) {
    stack.getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLAbstractCallStack>& stack) {
    if (stack) stack->getDescription(os);
    return os;
}

}  // namespace Quellora
