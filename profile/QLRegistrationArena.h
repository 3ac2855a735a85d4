// Memory for the objects one registration makes by the thousand (the
// processes and threads of a recording's ended tasks), taken from blocks one
// after the other instead of one heap allocation each. An object still goes
// when its last pointer does, as one from make_shared would; only its memory
// waits for the rest of its block, which is freed with the last object made
// in it. Allocator<T> hands the arena to boost::allocate_shared. No lock for
// allocating: one thread at a time makes objects in one arena; the objects
// may be released from any thread.
#ifndef QLPROFILE_QLREGISTRATIONARENA_H
#define QLPROFILE_QLREGISTRATIONARENA_H

#include <atomic>
#include <cstddef>
#include <new>

#include <boost/noncopyable.hpp>

namespace Quellora {

class QLRegistrationArena : private boost::noncopyable {
public:
    // Blocks of blockBytes, or of one object where that is larger.
    explicit QLRegistrationArena(std::size_t blockBytes) : blockBytes_(blockBytes) {}
    // The current block lives on while objects made in it do.
    ~QLRegistrationArena() { retire(); }

    // bytes aligned for any object. Throws std::bad_alloc.
    void* allocate(std::size_t bytes) {
        const std::size_t need = kHeader + round(bytes);
        if (!current_ || current_->size - current_->used < need) {
            const std::size_t size = need > blockBytes_ ? need : blockBytes_;
            Block* const block = static_cast<Block*>(::operator new(sizeof(Block) + size));
            block->users.store(kCurrent, std::memory_order_relaxed);
            block->used = 0;
            block->size = size;
            block->made = 0;
            retire();
            current_ = block;
        }
        unsigned char* const place = current_->bytes() + current_->used;
        current_->used += need;
        ++current_->made;
        *reinterpret_cast<Block**>(place) = current_;
        return place + kHeader;
    }

    // Gives back what allocate answered, from any thread.
    static void deallocate(void* object) {
        release(*reinterpret_cast<Block**>(static_cast<unsigned char*>(object) - kHeader));
    }

    template <class T>
    class Allocator {
    public:
        typedef T value_type;

        explicit Allocator(QLRegistrationArena& arena) : arena_(&arena) {}
        template <class U>
        Allocator(const Allocator<U>& other) : arena_(other.arena_) {}

        T* allocate(std::size_t count) { return static_cast<T*>(arena_->allocate(count * sizeof(T))); }
        void deallocate(T* object, std::size_t) { QLRegistrationArena::deallocate(object); }

        template <class U>
        bool operator==(const Allocator<U>& other) const {
            return arena_ == other.arena_;
        }
        template <class U>
        bool operator!=(const Allocator<U>& other) const {
            return arena_ != other.arena_;
        }

    private:
        template <class U>
        friend class Allocator;
        // Used for allocating only: a pointer made here may outlive the arena.
        QLRegistrationArena* arena_;
    };

private:
    static constexpr std::size_t kAlign = alignof(std::max_align_t);
    // Room before each object for its block's address.
    static constexpr std::size_t kHeader = kAlign;

    // What a current block's count of users starts at: more than it can
    // ever give out, so that objects going meanwhile never take it to 0.
    static constexpr std::size_t kCurrent = ~std::size_t(0) >> 1;

    struct alignas(kAlign) Block {
        // The objects in the block not given back yet; while the block is
        // current, kCurrent less those given back.
        std::atomic<std::size_t> users;
        std::size_t used;
        std::size_t size;
        // Objects made in it, counted without an atomic while it is current.
        std::size_t made;
        unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
    };

    static std::size_t round(std::size_t bytes) { return (bytes + kAlign - 1) & ~(kAlign - 1); }
    static void release(Block* block, std::size_t users = 1) {
        if (block->users.fetch_sub(users, std::memory_order_acq_rel) == users) ::operator delete(block);
    }
    // Lets go of the current block: its users are now the objects made in it.
    void retire() {
        if (current_) release(current_, kCurrent - current_->made);
        current_ = nullptr;
    }

    const std::size_t blockBytes_;
    Block* current_ = nullptr;
};

}  // namespace Quellora

#endif
