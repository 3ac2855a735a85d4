/*
 * Puts one pair of dispatching handlers into libxml2 for a thread and decides at each diagnostic
 * where it goes. The first routing on a thread saves the present handlers and installs the
 * dispatchers, later ones only raise a count, and the last one destroyed there restores what was
 * saved. Opening a Scope marks its routing as active; with none active, the dispatchers forward to
 * the saved handlers.
 */
#include "XmlErrorRouting.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "XmlLibrary.h"

namespace Quellora {

namespace {

void dropStructuredError(void*, xmlErrorPtr) {}

}  // namespace

// What one thread has installed. libxml2 keeps its handlers per thread, so
// this state is per thread too.
struct XmlErrorRouting::ThreadState {
    uint64_t id = 0;
    unsigned installs = 0;
    // Routing of the innermost open Scope, or null while diagnostics are forwarded.
    const XmlErrorRouting* active = nullptr;
    xmlStructuredErrorFunc savedStructured = nullptr;
    void* savedStructuredContext = nullptr;
    xmlGenericErrorFunc savedGeneric = nullptr;
    void* savedGenericContext = nullptr;
};

namespace {

using ThreadRouting = XmlErrorRouting::ThreadState;

// Starts at 1 because 0 marks a thread not yet numbered.
std::atomic<uint64_t> nextThreadId{1};

// Numbered on first use: an id is never reused by a later thread, unlike the
// address of thread-local storage.
ThreadRouting& threadRouting() {
    thread_local ThreadRouting routing;
    if (routing.id == 0) routing.id = nextThreadId.fetch_add(1, std::memory_order_relaxed);
    return routing;
}

}  // namespace

XmlErrorRouting::XmlErrorRouting(xmlStructuredErrorFunc handler, void* context)
    : handler_(handler ? handler : &dropStructuredError), context_(context) {
    const XmlLibrary::Functions& xml = XmlLibrary::functions();
    ThreadRouting& routing = threadRouting();
    thread_ = routing.id;
    // Installing twice would save the dispatchers as the earlier handlers, and forwarding would
    // then call itself without end.
    if (routing.installs++ > 0) return;
    routing.savedStructured = *xml.structuredError();
    routing.savedStructuredContext = *xml.structuredErrorContext();
    routing.savedGeneric = *xml.genericError();
    routing.savedGenericContext = *xml.genericErrorContext();
    xml.xmlSetStructuredErrorFunc(nullptr, &XmlErrorRouting::dispatchStructured);
    xml.xmlSetGenericErrorFunc(nullptr, &XmlErrorRouting::dispatchGeneric);
}

XmlErrorRouting::~XmlErrorRouting() {
    ThreadRouting& routing = threadRouting();
    // Destroyed on another thread: the installing thread keeps forwarding to
    // its earlier handlers, which is what it did before.
    if (routing.id != thread_ || --routing.installs > 0) return;
    // Handlers someone set since stay in place.
    const XmlLibrary::Functions& xml = XmlLibrary::functions();
    if (*xml.structuredError() == &XmlErrorRouting::dispatchStructured)
        xml.xmlSetStructuredErrorFunc(routing.savedStructuredContext, routing.savedStructured);
    if (*xml.genericError() == &XmlErrorRouting::dispatchGeneric)
        xml.xmlSetGenericErrorFunc(routing.savedGenericContext, routing.savedGeneric);
}

void XmlErrorRouting::dispatchStructured(void*, xmlErrorPtr error) {
    const ThreadRouting& routing = threadRouting();
    if (routing.active) {
        routing.active->handler_(routing.active->context_, error);
    } else if (routing.savedStructured) {
        routing.savedStructured(routing.savedStructuredContext, error);
    } else if (routing.savedGeneric && error && error->message) {
        // Without a structured handler the text goes to the generic one; "%s" keeps a percent sign
        // in it from being read as a conversion.
        routing.savedGeneric(routing.savedGenericContext, "%s", error->message);
    }
}

void XmlErrorRouting::dispatchGeneric(void*, const char* format, ...) {
    const ThreadRouting& routing = threadRouting();
    if (routing.active || !routing.savedGeneric) return;
    char message[1024];
    va_list arguments;
    va_start(arguments, format);
    // Formatted here because the arguments cannot be handed on through another ellipsis; text past
    // 1023 characters is cut.
    std::vsnprintf(message, sizeof(message), format, arguments);
    va_end(arguments);
    routing.savedGeneric(routing.savedGenericContext, "%s", message);
}

// Scopes on a thread nest: opening B inside A remembers A, and closing B makes A active again, so
// they must close in reverse order. The thread state points at the routing, which therefore has to
// outlive the Scope.
XmlErrorRouting::Scope::Scope(const XmlErrorRouting& routing) : thread_(nullptr), previous_(nullptr) {
    ThreadRouting& thread = threadRouting();
    if (thread.id == routing.thread_ && thread.installs > 0) {
        thread_ = &thread;
        previous_ = thread.active;
        thread.active = &routing;
    } else {
        capture_.emplace(routing.handler_, routing.context_);
    }
}

XmlErrorRouting::Scope::~Scope() {
    // When thread_ is null, destroying capture_ restores the handlers instead.
    if (thread_) thread_->active = previous_;
}

}  // namespace Quellora
