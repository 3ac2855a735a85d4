/*
 * Saves both of libxml2's error handlers with their contexts on construction, replaces them, and
 * puts them back on destruction, so nested captures have to end in reverse order.
 */
#include "XmlErrorCapture.h"

#include "XmlLibrary.h"

namespace Quellora {

namespace {

void dropGenericMessage(void*, const char*, ...) {}

void dropStructuredError(void*, xmlErrorPtr) {}

}  // namespace

XmlErrorCapture::XmlErrorCapture(xmlStructuredErrorFunc handler, void* context)
    : xml_(XmlLibrary::functions()),
      savedStructured_(*xml_.structuredError()),
      savedStructuredContext_(*xml_.structuredErrorContext()),
      savedGeneric_(*xml_.genericError()),
      savedGenericContext_(*xml_.genericErrorContext()) {
    // With no handler given, structured errors go to an empty function.
    xml_.xmlSetStructuredErrorFunc(context, handler ? handler : &dropStructuredError);
    xml_.xmlSetGenericErrorFunc(nullptr, &dropGenericMessage);
}

XmlErrorCapture::~XmlErrorCapture() {
    xml_.xmlSetGenericErrorFunc(savedGenericContext_, savedGeneric_);
    xml_.xmlSetStructuredErrorFunc(savedStructuredContext_, savedStructured_);
}

}  // namespace Quellora
