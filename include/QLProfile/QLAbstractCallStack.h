// A sampled call stack, innermost frame (the leaf, index 0) first: the one
// interface through which call trees, identifier gathering and descriptions
// walk frames, whatever stores them. Frames resolve through the stack's
// symbol source. Stacks compare equal when their frames' addresses do.
#ifndef QLPROFILE_QLABSTRACTCALLSTACK_H
#define QLPROFILE_QLABSTRACTCALLSTACK_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <ostream>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/operators.hpp>
#include <boost/shared_ptr.hpp>

namespace Quellora {

class QLAbstractCallFrame;
class QLSymbolSource;

class QLPROFILE_EXPORT QLAbstractCallStack : boost::equality_comparable<QLAbstractCallStack> {
public:
    virtual ~QLAbstractCallStack();

    // isLeaf, caller and callee take a frame of this stack.
    virtual bool isLeaf(const QLAbstractCallFrame& frame) const = 0;
    // The frame one further out; null for the outermost frame.
    virtual const QLAbstractCallFrame* caller(const QLAbstractCallFrame& frame) const = 0;
    // The frame one further in; null for the leaf.
    virtual const QLAbstractCallFrame* callee(const QLAbstractCallFrame& frame) const = 0;
    // A plain pointer, neither owned nor freed; null for none.
    virtual void setSymbolSource(const QLSymbolSource* source) = 0;
    virtual const QLSymbolSource* symbolSource() const = 0;
    virtual int size() const = 0;
    // index lies in [0, size()).
    virtual const QLAbstractCallFrame* frameAtIndex(int index) const = 0;
    // Frame 0 to frame size() - 1; the pointers stay valid while the stack
    // keeps its frames.
    virtual void getFrames(std::vector<const QLAbstractCallFrame*>& frames) const = 0;
    virtual void getFrames(std::vector<uint64_t>& addresses) const = 0;
    // One line per frame, innermost first: 2 * index fill characters, "["
    // the depth from the outermost frame (right-aligned, as wide as the
    // largest needs) "] " and the frame's stream form. Nothing for an empty
    // stack.
    virtual void getDescription(std::ostream& os) const;
};

// Same size and the same address at every index; symbol sources do not count.
QLPROFILE_EXPORT bool operator==(const QLAbstractCallStack& a, const QLAbstractCallStack& b);
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLAbstractCallStack& stack);
// Nothing for an empty pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLAbstractCallStack>& stack);

}  // namespace Quellora

#endif
