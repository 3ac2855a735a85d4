#include "QLCore/QLHugePageArena.h"

#include "QLCore/Internal/QLHugePageAllocator.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>

// Under AddressSanitizer every piece comes from the heap, where the
// sanitizer sees each one's bounds.
#if defined(__SANITIZE_ADDRESS__)
#define QL_ARENA_HEAP_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QL_ARENA_HEAP_ONLY 1
#endif
#endif

namespace Quellora {

namespace {

constexpr std::size_t kAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

struct Chunk {
    std::size_t used = 0;  // bytes cut from the chunk's start
    std::size_t live = 0;  // pieces not given back
};

struct ArenaState {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, Chunk> chunks;  // by start
    std::uintptr_t current = 0;                        // the chunk pieces are cut from, or 0
    std::size_t heapBytes = 0;                         // bytes of pieces taken from the heap so far
};

// Never destroyed: pieces may be given back by destructors that run at exit.
ArenaState& state() {
    static ArenaState* const arena = new ArenaState();
    return *arena;
}

[[maybe_unused]] std::size_t roundUp(std::size_t bytes) { return (bytes + kAlignment - 1) & ~(kAlignment - 1); }

// A chunk mapped at a multiple of its size (one huge page) and marked for
// huge pages; 0 when the system has no room.
[[maybe_unused]] std::uintptr_t mapChunk() {
    static_assert(QLHugePageArena::kChunkBytes == kHugePageBytes, "a chunk is one huge page");
    try {
        return reinterpret_cast<std::uintptr_t>(QLMapHugePageBlock(QLHugePageArena::kChunkBytes));
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // namespace

void* QLHugePageArena::allocate(std::size_t bytes) {
#ifndef QL_ARENA_HEAP_ONLY
    const std::size_t size = roundUp(bytes ? bytes : 1);
    if (size >= bytes && size <= kLargestPiece) {
        ArenaState& arena = state();
        std::lock_guard<std::mutex> lock(arena.mutex);
        if (arena.heapBytes >= kHeapBytesFirst) {
            Chunk* chunk = arena.current ? &arena.chunks[arena.current] : nullptr;
            if (!chunk || chunk->used + size > kChunkBytes) {
                const std::uintptr_t start = mapChunk();
                // The chunk left behind holds live pieces: an empty current
                // chunk starts over from its beginning, where any piece fits.
                if (start) {
                    try {
                        chunk = &arena.chunks[start];
                    } catch (...) {
                        ::munmap(reinterpret_cast<void*>(start), kChunkBytes);
                        throw;
                    }
                    arena.current = start;
                } else {
                    chunk = nullptr;
                }
            }
            if (chunk) {
                void* const piece = reinterpret_cast<void*>(arena.current + chunk->used);
                chunk->used += size;
                ++chunk->live;
                return piece;
            }
        }
        arena.heapBytes += size;
    }
#endif
    return ::operator new(bytes ? bytes : 1);
}

void QLHugePageArena::release(void* piece, [[maybe_unused]] std::size_t bytes) noexcept {
    if (!piece) return;
#ifndef QL_ARENA_HEAP_ONLY
    const std::size_t size = roundUp(bytes ? bytes : 1);
    if (size >= bytes && size <= kLargestPiece) {
        // A chunk holds the whole aligned span it starts: a heap piece never
        // lies in one.
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(piece) & ~(std::uintptr_t(kChunkBytes) - 1);
        ArenaState& arena = state();
        std::lock_guard<std::mutex> lock(arena.mutex);
        const std::unordered_map<std::uintptr_t, Chunk>::iterator found = arena.chunks.find(start);
        if (found != arena.chunks.end()) {
            // The newest piece's room is cut again for the next piece, so that
            // a table built and dropped over and over takes no more room.
            if (reinterpret_cast<std::uintptr_t>(piece) + size == start + found->second.used)
                found->second.used -= size;
            if (--found->second.live == 0) {
                if (start == arena.current) {
                    found->second.used = 0;
                } else {
                    ::munmap(reinterpret_cast<void*>(start), kChunkBytes);
                    arena.chunks.erase(found);
                }
            }
            return;
        }
    }
#endif
    ::operator delete(piece);
}

bool QLHugePageArena::inChunk(const void* piece) {
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(piece) & ~(std::uintptr_t(kChunkBytes) - 1);
    ArenaState& arena = state();
    std::lock_guard<std::mutex> lock(arena.mutex);
    return arena.chunks.count(start) != 0;
}

std::size_t QLHugePageArena::chunkBytes() {
    ArenaState& arena = state();
    std::lock_guard<std::mutex> lock(arena.mutex);
    return arena.chunks.size() * kChunkBytes;
}

}  // namespace Quellora
