// A shared library that one of our libraries opens on first use instead of
// linking it: a program that never takes the paths needing it neither maps
// nor binds it at start. It is opened by the name programs link it under, so
// a program that links it itself shares the copy it already holds, and it is
// never closed: code of any thread may run in it until the process ends.
#ifndef QLCORE_INTERNAL_QLDYNAMICLIBRARY_H
#define QLCORE_INTERNAL_QLDYNAMICLIBRARY_H

#include <dlfcn.h>

#include "QLCore/QLException.h"

namespace Quellora {

class QLDynamicLibrary {
public:
    // Opens the library `name` (its soname). Throws QLException with the
    // loader's reason when it cannot be opened.
    explicit QLDynamicLibrary(const char* name) : name_(name), handle_(::dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) {
            const char* const error = ::dlerror();
            QL_THROW("unable to load " << name << " - " << (error ? error : "unknown error"));
        }
    }

    // Points `pointer` at the library's symbol `symbol`. Throws QLException
    // when the library has no such symbol.
    template <class Pointer>
    void bind(const char* symbol, Pointer& pointer) const {
        void* const address = ::dlsym(handle_, symbol);
        if (!address) QL_THROW("unable to load " << name_ << " - it has no " << symbol);
        pointer = reinterpret_cast<Pointer>(address);
    }

    // The table that fill(table) binds, filled once per process (thread-safe)
    // and kept. A throw leaves it unfilled: the next call tries again.
    template <class Table, void (*Fill)(Table&)>
    static const Table& filledOnce() {
        static const Table table = [] {
            Table filled{};
            Fill(filled);
            return filled;
        }();
        return table;
    }

private:
    const char* name_;
    void* handle_;
};

}  // namespace Quellora

#endif
