// Error of the XML pull parser: a malformed, truncated or refused document.
// The description names the problem and, where known, the line.
#ifndef QLCORE_XMLPULLPARSEREXCEPTION_H
#define QLCORE_XMLPULLPARSEREXCEPTION_H

#include <exception>
#include <string>

namespace Quellora {

class XmlPullParserException : public std::exception {
public:
    explicit XmlPullParserException(std::string description) : description(std::move(description)) {}
    const char* what() const noexcept override { return description.c_str(); }

    std::string description;
};

}  // namespace Quellora

#endif
