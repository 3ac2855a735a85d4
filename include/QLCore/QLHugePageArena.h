// Storage for bulk data that a process builds in many mid-sized pieces and
// keeps: the line tables of a module's functions, the look-up indexes of maps
// that stopped changing. Once the pieces taken add up to a threshold, they
// are cut one after another from 2 MiB chunks mapped on their own and marked
// for transparent huge pages, so that filling them takes about one page fault
// per chunk rather than one per 4 KiB. Below the threshold, and for pieces too
// large to share a chunk, they come from the heap, so a small user wastes
// nothing. A chunk goes back to the system when its last piece is given back;
// the room of a piece given back earlier stays unused until then (but for
// the newest piece's, which is cut again), so pieces meant to live briefly
// belong on the heap. Safe to use from any thread.
#ifndef QLCORE_QLHUGEPAGEARENA_H
#define QLCORE_QLHUGEPAGEARENA_H

#include "QLCore/QLCoreExport.h"

#include <cstddef>

namespace Quellora {

class QLCORE_EXPORT QLHugePageArena {
public:
    // Bytes of one chunk; a chunk starts at a multiple of it.
    static constexpr std::size_t kChunkBytes = std::size_t(2) << 20;
    // The largest piece cut from a chunk.
    static constexpr std::size_t kLargestPiece = std::size_t(256) << 10;
    // Pieces taken from the heap before chunks are used.
    static constexpr std::size_t kHeapBytesFirst = std::size_t(2) << 20;

    // A piece of `bytes` bytes (at least one), aligned as operator new
    // aligns. Throws std::bad_alloc.
    static void* allocate(std::size_t bytes);
    // Gives back a piece allocate made, with the size asked for.
    static void release(void* piece, std::size_t bytes) noexcept;

    // Whether the piece lies in a chunk.
    static bool inChunk(const void* piece);
    // Bytes mapped for chunks now.
    static std::size_t chunkBytes();
};

}  // namespace Quellora

#endif
