// Transport form of strings XML 1.0 cannot carry (C0 control characters
// other than tab, line feed and carriage return, invalid UTF-8, U+FFFE and
// U+FFFF): such bytes become \xHH and a backslash becomes \\. Only strings
// that need it are escaped, and the archive marks every escaped value, so an
// ordinary string is never taken for an escaped one.
#ifndef QLCORE_XMLTEXTESCAPE_H
#define QLCORE_XMLTEXTESCAPE_H

#include <cstddef>
#include <string>

namespace Quellora {
namespace XmlTextEscape {

// The attribute that lists a start tag's escaped values, and its token for
// the element's own text.
extern const std::string MarkerAttribute;
extern const std::string TextToken;

// Whether text holds a character XML 1.0 cannot carry.
bool needsEscape(const char* text);
void escape(const char* text, std::string& out);
// Reverses escape; a backslash not followed by a valid escape stays as it is.
void unescape(std::string& text);

}  // namespace XmlTextEscape
}  // namespace Quellora

#endif
