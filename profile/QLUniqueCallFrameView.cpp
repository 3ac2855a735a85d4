/*
 * Resolves one trie frame's address to symbol, section and module through the symbol source of the
 * frame's trie. The source is fetched again on each call, so one set on the trie later takes
 * effect.
 */
#include "QLProfile/QLUniqueCallFrameView.h"

#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSymbol.h"
#include "QLProfile/QLUniqueCallFrame.h"
#include "QLProfile/QLUniqueCallFrameArchiver.h"

namespace Quellora {

namespace {

// Null for a frame that names no trie, as after decoding until relink(), and for a trie without a
// source.
const QLSymbolSource* sourceOf(const QLUniqueCallFrame& frame) {
    return frame.frameArchiver() ? frame.frameArchiver()->symbolSource() : nullptr;
}

}  // namespace

QLUniqueCallFrameView::QLUniqueCallFrameView(const QLUniqueCallFrame& frame, bool exact)
    : frame_(frame), exact_(exact) {}

QLUniqueCallFrameView::~QLUniqueCallFrameView() = default;

uint64_t QLUniqueCallFrameView::address() const { return frame_.address(); }

boost::shared_ptr<QLSymbol> QLUniqueCallFrameView::symbol(QLRange<unsigned long>& range) const {
    return symbolThrough(sourceOf(frame_), range);
}

boost::shared_ptr<QLSection> QLUniqueCallFrameView::section(QLRange<unsigned long>& range) const {
    return sectionThrough(sourceOf(frame_), range);
}

boost::shared_ptr<QLModule> QLUniqueCallFrameView::module() const { return moduleThrough(sourceOf(frame_)); }

const QLFileId& QLUniqueCallFrameView::sourceLocation(int& line) const { return sourceLocationOfSymbol(line); }

// An inexact view steps back one byte, 0x1005 to 0x1004, so that a return address falls within the
// call before it.
uint64_t QLUniqueCallFrameView::lookupAddress() const {
    // Nothing is looked up without a source, as for the trie frame itself.
    return exact_ || !sourceOf(frame_) ? frame_.address() : frame_.address() - 1;
}

}  // namespace Quellora
