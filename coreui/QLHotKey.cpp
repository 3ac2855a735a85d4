/*
 * Turns a hotkey into a single line of text for output streams, such as "QLHotKey [a] F1 + ctrl +
 * os"; meta prints as os.
 */
#include "QLCoreUI/QLHotKey.h"

namespace Quellora {

std::string QLHotKey::toString() const {
    std::string text = "QLHotKey [" + id + "] " + keyName;
    if (shift) text += " + shift";
    if (ctrl) text += " + ctrl";
    if (alt) text += " + alt";
    if (meta) text += " + os";
    return text;
}

std::ostream& operator<<(std::ostream& out, const QLHotKey& hotKey) { return out << hotKey.toString(); }

}  // namespace Quellora
