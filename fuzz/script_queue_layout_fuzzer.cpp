// Fuzz target: the scripting client's check of a queue's shared-memory
// object. The input's first byte is the message size the protocol sends on
// the queue, the rest the object. An object found usable must let Boost's
// receive path read every stored message's header and copy its length in
// bytes without leaving the object or the protocol's record size.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "QLScriptQueueLayout.h"

using namespace Quellora;

constexpr char kCheckSubject[] = "script queue layout";

namespace {

uint64_t u64At(const uint8_t* bytes, size_t at) {
    uint64_t value;
    std::memcpy(&value, bytes + at, sizeof value);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint64_t messageSize = data[0];
    const uint8_t* object = data + 1;
    const size_t objectSize = size - 1;
    std::string problem;
    const QLScriptQueueLayout::Verdict verdict = QLScriptQueueLayout::check(object, objectSize, messageSize, problem);
    CHECK((verdict == QLScriptQueueLayout::Usable) == problem.empty(), "a refusal says why");
    if (verdict != QLScriptQueueLayout::Usable) return 0;

    // Boost 1.74 on x86-64: the queue header 16 bytes in, its index at 208,
    // each message a 16-byte header and its bytes.
    CHECK(objectSize >= 208, "header inside the object");
    const uint64_t room = u64At(object, 24), count = u64At(object, 40), first = u64At(object, 184);
    CHECK(u64At(object, 32) == messageSize, "maximum message size");
    CHECK(room > 0 && count <= room && first < room, "counts");
    CHECK(room <= (objectSize - 208) / 8, "index inside the object");
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t entry = 208 + ((first + k) % room) * 8;
        const uint64_t message = entry + u64At(object, entry);
        CHECK(message <= objectSize && objectSize - message >= 16, "message header inside the object");
        const uint64_t length = u64At(object, message);
        CHECK(length <= messageSize && objectSize - message - 16 >= length, "message bytes inside the object");
    }
    return 0;
}
