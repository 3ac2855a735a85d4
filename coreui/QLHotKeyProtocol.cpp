/*
 * Turns hotkey requests and events into fixed-size System V message bodies and back, and probes a
 * queue for a daemon that answers. Encoder and decoder share the lengths from
 * hotKeyRequestBodySize, so a new request type must be added to that switch as well as to theirs.
 * The encoders zero the whole record before copying text in, and those zeros are what end each
 * text field.
 */
#include "QLHotKeyProtocol.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "QLCore/QLDataExtractor.h"

namespace Quellora {

namespace {

std::string fieldText(QLDataExtractor& data, size_t width) {
    const std::string_view field = data.getBytes(width);
    // find gives npos when the field holds no NUL, and the min then keeps the whole field.
    return std::string(field.substr(0, std::min(field.find('\0'), field.size())));
}

// Writes no terminator, so the field must already be zeroed. A 40-character key name in the
// 32-byte field keeps its first 31 characters.
void copyField(unsigned char* field, size_t width, const std::string& text) {
    std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

}  // namespace

size_t hotKeyRequestBodySize(long type) {
    switch (type) {
        case HOTKEY_PING:
        case HOTKEY_REMOVE_ALL:
        case HOTKEY_IS_ACTIVE: return HOTKEY_PLAIN_BODY;
        case HOTKEY_ADD: return HOTKEY_ADD_BODY;
        case HOTKEY_IS_VALID: return HOTKEY_IS_VALID_BODY;
        case HOTKEY_REMOVE: return HOTKEY_REMOVE_BODY;
        default: return 0;
    }
}

bool decodeHotKeyRequest(long type, const void* body, size_t size, QLHotKeyRequest& request) {
    const size_t expected = hotKeyRequestBodySize(type);
    // The size must match exactly: 47 or 49 bytes for HOTKEY_IS_VALID are refused, and request is
    // left untouched.
    if (expected == 0 || size != expected || (size && !body)) return false;
    QLDataExtractor data(body, size, QLDataExtractor::LittleEndian);
    request = QLHotKeyRequest();
    request.type = type;
    switch (type) {
        case HOTKEY_ADD:
            request.flags = data.getU32();
            request.keyName = fieldText(data, HOTKEY_KEY_NAME_FIELD);
            request.id = fieldText(data, HOTKEY_ID_FIELD);
            break;
        case HOTKEY_IS_VALID:
            request.flags = data.getU32();
            request.keyName = fieldText(data, HOTKEY_KEY_NAME_FIELD);
            break;
        case HOTKEY_REMOVE: request.id = fieldText(data, HOTKEY_ID_FIELD); break;
        default: break;
    }
    return data.ok();
}

size_t encodeHotKeyRequest(long type, uint32_t flags, const std::string& keyName, const std::string& id,
                           hotkey_request_t& request) {
    std::memset(&request, 0, sizeof request);
    request.type = type;
    unsigned char* body = request.body;
    switch (type) {
        case HOTKEY_ADD:
            std::memcpy(body, &flags, sizeof flags);
            copyField(body + 4, HOTKEY_KEY_NAME_FIELD, keyName);
            copyField(body + 4 + HOTKEY_KEY_NAME_FIELD, HOTKEY_ID_FIELD, id);
            break;
        case HOTKEY_IS_VALID:
            std::memcpy(body, &flags, sizeof flags);
            copyField(body + 4, HOTKEY_KEY_NAME_FIELD, keyName);
            break;
        case HOTKEY_REMOVE: copyField(body, HOTKEY_ID_FIELD, id); break;
        default: break;
    }
    return hotKeyRequestBodySize(type);
}

std::string hotKeyFieldText(const void* field, size_t width) {
    QLDataExtractor data(field, width);
    return fieldText(data, width);
}

void encodeHotKeyEvent(const std::string& id, hotkey_event_t& event) {
    std::memset(&event, 0, sizeof event);
    event.type = HOTKEY_EVENT_TYPE;
    std::memcpy(event.id, id.data(), std::min(id.size(), HOTKEY_ID_FIELD - 1));
}

int pingHotKeyQueue(int queue, std::chrono::milliseconds limit) {
    hotkey_request_t ping;
    const size_t size = encodeHotKeyRequest(HOTKEY_PING, 0, std::string(), std::string(), ping);
    // With IPC_NOWAIT a full queue fails at once instead of blocking, and the caller gets -1; only
    // an interrupted call is repeated.
    while (::msgsnd(queue, &ping, size, IPC_NOWAIT) != 0) {
        if (errno != EINTR) return -1;
    }
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        hotkey_reply_t reply;
        // Receiving by the exact reply type leaves other messages on the queue for their own
        // readers.
        const ssize_t n = ::msgrcv(queue, &reply, HOTKEY_REPLY_BODY, HOTKEY_PING | HOTKEY_REPLY_BIT, IPC_NOWAIT);
        if (n == static_cast<ssize_t>(HOTKEY_REPLY_BODY)) return reply.result > 0 ? reply.result : -1;
        if (n >= 0 || (errno != ENOMSG && errno != EINTR)) return -1;
        if (std::chrono::steady_clock::now() >= giveUp) return -1;
        std::this_thread::sleep_for(pause);
        // Waits grow from 50 to 100 to 200 microseconds and stop at 20 ms, so a quick answer is
        // seen early without a long wait spinning.
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
}

}  // namespace Quellora
