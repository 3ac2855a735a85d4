// Routes libxml2's per-thread diagnostics to one reader's handler for the
// reader's whole life, so that moving from node to node costs no handler
// swaps. The routing is installed on the thread that creates it (nested
// readers share one installation); while no Scope is open, diagnostics go on
// to the handlers that were in place before, so other libxml2 users on the
// thread see what they saw without a reader. A Scope opened on another thread
// falls back to swapping the handlers for its own duration.
#ifndef QLCORE_XMLERRORROUTING_H
#define QLCORE_XMLERRORROUTING_H

#include <cstdint>
#include <optional>

#include <libxml/xmlerror.h>

#include "XmlErrorCapture.h"

namespace Quellora {

class XmlErrorRouting {
public:
    // A null handler drops the diagnostics.
    XmlErrorRouting(xmlStructuredErrorFunc handler, void* context);
    ~XmlErrorRouting();
    XmlErrorRouting(const XmlErrorRouting&) = delete;
    XmlErrorRouting& operator=(const XmlErrorRouting&) = delete;

    // Diagnostics raised on this thread while a Scope lives reach the
    // routing's handler.
    struct ThreadState;

    class Scope {
    public:
        explicit Scope(const XmlErrorRouting& routing);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        // Null when the routing is not installed on this thread.
        ThreadState* thread_;
        const XmlErrorRouting* previous_;
        std::optional<XmlErrorCapture> capture_;
    };

private:
    static void dispatchStructured(void* context, xmlErrorPtr error);
    static void dispatchGeneric(void* context, const char* format, ...);

    xmlStructuredErrorFunc handler_;
    void* context_;
    // The thread that installed the routing.
    uint64_t thread_;
};

}  // namespace Quellora

#endif
