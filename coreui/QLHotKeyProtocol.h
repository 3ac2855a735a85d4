// The records of the hotkey queue between the front end's client and the
// hotkey daemon (one System V message queue per installation): requests,
// replies and key-press events, their exact body sizes, and the decoder the
// daemon reads requests with.
#ifndef QLCOREUI_QLHOTKEYPROTOCOL_H
#define QLCOREUI_QLHOTKEYPROTOCOL_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Quellora {

// The project id that, with the daemon's file, makes the queue's key.
constexpr int HOTKEY_QUEUE_PROJECT = 'K';

enum HotKeyRequestType : long {
    HOTKEY_PING = 1,
    HOTKEY_ADD = 2,
    HOTKEY_IS_VALID = 3,
    HOTKEY_REMOVE = 4,
    HOTKEY_REMOVE_ALL = 5,
    HOTKEY_IS_ACTIVE = 6,
};
// Requests are the types up to this one; the daemon takes nothing above it.
constexpr long HOTKEY_MAX_REQUEST_TYPE = 256;
constexpr long HOTKEY_REPLY_BIT = 0x40000000;
constexpr long HOTKEY_EVENT_TYPE = 257;

// Body sizes of the requests, the reply and the event.
constexpr size_t HOTKEY_PLAIN_BODY = 8;
constexpr size_t HOTKEY_ADD_BODY = 176;
constexpr size_t HOTKEY_IS_VALID_BODY = 48;
constexpr size_t HOTKEY_REMOVE_BODY = 136;
constexpr size_t HOTKEY_REPLY_BODY = 16;
constexpr size_t HOTKEY_EVENT_BODY = 136;
// Widths of the text fields (the text ends at the first NUL inside them).
constexpr size_t HOTKEY_KEY_NAME_FIELD = 32;
constexpr size_t HOTKEY_ID_FIELD = 128;
// The daemon's receive buffer.
constexpr size_t HOTKEY_SERVER_BODY = 4096;

// Flag bits of add and is-valid.
constexpr uint32_t HOTKEY_SHIFT = 1, HOTKEY_CTRL = 2, HOTKEY_ALT = 4, HOTKEY_META = 8;

// The body size a request of `type` must have, or 0 for an unknown type.
size_t hotKeyRequestBodySize(long type);

// A request as sent: the message type, then the largest body (add).
struct hotkey_request_t {
    long type;
    unsigned char body[HOTKEY_ADD_BODY];
};

struct hotkey_reply_t {
    long type;
    int32_t result;
    int32_t zero;
    unsigned char unused[8];
};
static_assert(sizeof(hotkey_reply_t) == sizeof(long) + HOTKEY_REPLY_BODY, "reply layout");

struct hotkey_event_t {
    long type;
    char id[HOTKEY_ID_FIELD];
    unsigned char unused[8];
};
static_assert(sizeof(hotkey_event_t) == sizeof(long) + HOTKEY_EVENT_BODY, "event layout");

// The fields of a request read from its body.
struct QLHotKeyRequest {
    long type = 0;
    uint32_t flags = 0;
    std::string keyName;
    std::string id;

    bool shift() const { return flags & HOTKEY_SHIFT; }
    bool ctrl() const { return flags & HOTKEY_CTRL; }
    bool alt() const { return flags & HOTKEY_ALT; }
    bool meta() const { return flags & HOTKEY_META; }
};

// Reads the request of `type` from `size` bytes at `body`; false when the
// type is unknown or the size is not exactly that type's.
bool decodeHotKeyRequest(long type, const void* body, size_t size, QLHotKeyRequest& request);

// Builds a request with every unused byte zero; answers its body size. Text
// is cut to the width of its field less the NUL.
size_t encodeHotKeyRequest(long type, uint32_t flags, const std::string& keyName, const std::string& id,
                           hotkey_request_t& request);

// The text of a fixed-width field: up to its first NUL, or the whole field.
std::string hotKeyFieldText(const void* field, size_t width);

// Flag bits of the four modifiers.
inline uint32_t hotKeyFlags(bool shift, bool ctrl, bool alt, bool meta) {
    return (shift ? HOTKEY_SHIFT : 0) | (ctrl ? HOTKEY_CTRL : 0) | (alt ? HOTKEY_ALT : 0) | (meta ? HOTKEY_META : 0);
}

// Fills an event of a press of `id` (cut to 127 characters).
void encodeHotKeyEvent(const std::string& id, hotkey_event_t& event);

// How long a daemon that serves a queue may take to answer a ping before the
// queue counts as left behind by a daemon that has ended.
constexpr std::chrono::milliseconds HOTKEY_PING_LIMIT{3000};

// Pings the daemon serving `queue`: the process id it answers, or -1 when
// none answered within `limit` (or the queue cannot be used).
int pingHotKeyQueue(int queue, std::chrono::milliseconds limit);

}  // namespace Quellora

#endif
