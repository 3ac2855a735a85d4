// A call stack that keeps its own list of code addresses, frame 0 (the leaf)
// first, with one QLCallFrame per address. It is archived inside the element
// of the tenure that holds it, as the text element "Frames".
#ifndef QLPROFILE_QLCALLSTACK_H
#define QLPROFILE_QLCALLSTACK_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QLProfile/QLAbstractCallStack.h"
#include "QLProfile/QLCallFrame.h"

namespace Quellora {

class QLArchiver;
class QLUnarchiver;

class QLPROFILE_EXPORT QLCallStack : public virtual QLAbstractCallStack {
public:
    // No frames, no symbol source.
    QLCallStack();
    ~QLCallStack() override;
    // Frames refer to their stack: a stack is not copied (setFrames copies
    // another stack's addresses).
    QLCallStack(const QLCallStack&) = delete;
    QLCallStack& operator=(const QLCallStack&) = delete;

    // The frames passed in must be this stack's own.
    bool isLeaf(const QLAbstractCallFrame& frame) const override;
    const QLAbstractCallFrame* caller(const QLAbstractCallFrame& frame) const override;
    const QLAbstractCallFrame* callee(const QLAbstractCallFrame& frame) const override;
    void setSymbolSource(const QLSymbolSource* source) override;
    const QLSymbolSource* symbolSource() const override;
    int size() const override;
    const QLAbstractCallFrame* frameAtIndex(int index) const override;
    void getFrames(std::vector<const QLAbstractCallFrame*>& frames) const override;
    void getFrames(std::vector<uint64_t>& addresses) const override;

    virtual const std::vector<uint64_t>& addresses() const;
    // The other stack's addresses (it must be set); its source is not taken.
    virtual void setFrames(const boost::shared_ptr<QLAbstractCallStack>& stack);
    // Replace every frame; a count of 0 or less leaves the stack empty.
    virtual void setFrames(const uint64_t* addresses, int count);
    virtual void setFrames(const std::vector<uint64_t>& addresses);
    // Appends a new outermost frame.
    virtual void addFrame(const uint64_t& address);
    // "Frames": the addresses in index order, hexadecimal with the "0x"
    // prefix ("0" for 0), one blank between two.
    virtual void encodeWithArchiver(QLArchiver* archiver) const;
    // Appends the addresses of "Frames". White space and punctuation both
    // separate them; each is read as strtoull in base 0 reads it, and text
    // that is no number reads as 0.
    virtual void decodeWithUnarchiver(QLUnarchiver* unarchiver);
    // Appends the numbers of a list text as "Frames" is read: white space
    // and punctuation separate them, each is read as strtoull in base 0.
    static void parseNumberList(const std::string& text, std::vector<uint64_t>& numbers);

private:
    // The frame at index, made on first request: storing a sample makes no
    // frame objects, resolving it makes them once. Made frames stay until
    // the next setFrames or the stack's end.
    const QLCallFrame& frame(int index) const;
    void clearFrames();

    std::vector<uint64_t> addresses_;
    mutable std::vector<std::unique_ptr<QLCallFrame>> frames_;

protected:
    // Written by tenures' default look-up, from const operations.
    mutable const QLSymbolSource* symbolSource_;
};

}  // namespace Quellora

#endif
