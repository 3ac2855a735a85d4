// Fuzz target: the hotkey daemon's request decoder. The input's first byte
// picks the message type (the six requests, a few others), the rest is the
// body as received. A decoded request must have had its type's exact size,
// texts that fit their fields and hold no NUL, and must encode back to a
// body that decodes to the same request.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QLHotKeyProtocol.h"
#include "FuzzCheck.h"

using namespace Quellora;

constexpr char kCheckSubject[] = "hotkey request";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const long types[] = {0, 1, 2, 3, 4, 5, 6, 7, 256, 257, -1, HOTKEY_REPLY_BIT | 1};
    const long type = types[data[0] % (sizeof types / sizeof types[0])];
    const uint8_t* body = data + 1;
    const size_t bodySize = size - 1;
    QLHotKeyRequest request;
    if (!decodeHotKeyRequest(type, body, bodySize, request)) return 0;
    CHECK(bodySize == hotKeyRequestBodySize(type), "decoded request");
    CHECK(request.type == type, "decoded request");
    CHECK(request.keyName.size() <= HOTKEY_KEY_NAME_FIELD, "decoded request");
    CHECK(request.id.size() <= HOTKEY_ID_FIELD, "decoded request");
    CHECK(request.keyName.find('\0') == std::string::npos, "decoded request");
    CHECK(request.id.find('\0') == std::string::npos, "decoded request");
    if (type == HOTKEY_ADD || type == HOTKEY_IS_VALID) {
        uint32_t flags;
        std::memcpy(&flags, body, sizeof flags);
        CHECK(request.flags == flags, "decoded request");
    }
    hotkey_request_t encoded;
    CHECK(encodeHotKeyRequest(type, request.flags, request.keyName, request.id, encoded) == bodySize, "round trip");
    QLHotKeyRequest again;
    CHECK(decodeHotKeyRequest(type, encoded.body, bodySize, again), "round trip");
    // Encoding cuts each text to its field less the terminator.
    CHECK(again.keyName == request.keyName.substr(0, HOTKEY_KEY_NAME_FIELD - 1), "round trip");
    CHECK(again.id == request.id.substr(0, HOTKEY_ID_FIELD - 1), "round trip");
    CHECK(again.flags == request.flags, "round trip");
    return 0;
}
