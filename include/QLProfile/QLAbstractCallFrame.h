// One frame of a sampled call stack: a code address that resolves, when
// asked, to its symbol, section, module and source line through the symbol
// source of its stack. Frames compare equal by address.
#ifndef QLPROFILE_QLABSTRACTCALLFRAME_H
#define QLPROFILE_QLABSTRACTCALLFRAME_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <ostream>

#include "QLCore/QLBoostConfig.h"
#include <boost/operators.hpp>
#include <boost/shared_ptr.hpp>

#include "QLCore/QLFileId.h"
#include "QLCore/QLRange.h"

namespace Quellora {

class QLModule;
class QLSection;
class QLSymbol;
class QLSymbolSource;

class QLPROFILE_EXPORT QLAbstractCallFrame : boost::equality_comparable<QLAbstractCallFrame> {
public:
    virtual ~QLAbstractCallFrame();

    virtual uint64_t address() const = 0;
    // The symbol holding the address with its address range; empty and
    // [0, 0) when there is none.
    virtual boost::shared_ptr<QLSymbol> symbol(QLRange<unsigned long>& range) const = 0;
    // The section holding the address with its address range; empty and
    // [0, 0) when there is none.
    virtual boost::shared_ptr<QLSection> section(QLRange<unsigned long>& range) const = 0;
    // The registered module of that section; empty when there is none.
    virtual boost::shared_ptr<QLModule> module() const = 0;
    // The source file holding the address (an interned id) with its line in
    // line; the invalid file id when unknown: line is then -1 without a
    // symbol and unchanged when the symbol has no line for the address.
    virtual const QLFileId& sourceLocation(int& line) const = 0;
    // One frame's text, in this order: the address (hexadecimal, one blank
    // after it) when showAddress is set or no named, non-scavenged symbol is
    // known; the demangled or mangled name and a blank; "[" size "] "; "["
    // visibility ", " type "]"; " @" file ":" line and a blank; " [" module
    // name "]"; each part only when its flags ask and it is known.
    virtual void getDescription(std::ostream& os, bool showAddress, bool showSymbol, bool demangled,
                                bool showSymbolSize, bool showVisibility, bool showType, bool showFile, bool showLine,
                                bool showModule) const;

protected:
    // Call trees key the frames they have resolved by where they were
    // looked up.
    friend class QLCallTree;

    // The address the frame's symbol, section, module and line are looked
    // up at: the address itself here. A frame that knows its address is a
    // return address (a caller's) answers the address before it, which lies
    // in the call: a call that never returns may end its function, and the
    // return address then lies past that function's end.
    virtual uint64_t lookupAddress() const;
    // Whether the symbol source names a signal-return trampoline at the
    // address: the frame the kernel makes for a signal handler to return
    // through, whose own address and whose caller's are where execution
    // stopped or goes on, not return addresses.
    static bool isSignalTrampoline(const QLSymbolSource* source, uint64_t address);

    // Resolution shared by the frame kinds, each through the symbol source
    // its frames resolve with (null for none), at lookupAddress().
    boost::shared_ptr<QLSymbol> symbolThrough(const QLSymbolSource* source, QLRange<unsigned long>& range) const;
    boost::shared_ptr<QLSection> sectionThrough(const QLSymbolSource* source, QLRange<unsigned long>& range) const;
    boost::shared_ptr<QLModule> moduleThrough(const QLSymbolSource* source) const;
    // The source line of the address in the symbol that symbol() answers.
    const QLFileId& sourceLocationOfSymbol(int& line) const;
};

// Same address.
QLPROFILE_EXPORT bool operator==(const QLAbstractCallFrame& a, const QLAbstractCallFrame& b);
// Address, demangled name and module.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLAbstractCallFrame& frame);

}  // namespace Quellora

#endif
