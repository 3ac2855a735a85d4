// The demangled name of an object's dynamic type, for log lines and thread
// markings that name the class behind a service.
#ifndef QLCORE_DYNAMICCLASSNAME_H
#define QLCORE_DYNAMICCLASSNAME_H

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

namespace Quellora {

// With stripNamespace set, only the text after the last "::" is kept.
template <typename T>
std::string DynamicClassName(const T& object, bool stripNamespace) {
    const char* raw = typeid(object).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
    std::string name = (status == 0 && demangled) ? std::string(demangled.get()) : std::string(raw);
    if (stripNamespace) {
        const std::string::size_type colons = name.rfind("::");
        if (colons != std::string::npos) name.erase(0, colons + 2);
    }
    return name;
}

}  // namespace Quellora

#endif
