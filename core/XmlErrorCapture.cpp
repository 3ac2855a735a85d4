#include "XmlErrorCapture.h"

#include <libxml/globals.h>

namespace Quellora {

namespace {

void dropGenericMessage(void*, const char*, ...) {}

void dropStructuredError(void*, xmlErrorPtr) {}

}  // namespace

XmlErrorCapture::XmlErrorCapture(xmlStructuredErrorFunc handler, void* context)
    : savedStructured_(xmlStructuredError),
      savedStructuredContext_(xmlStructuredErrorContext),
      savedGeneric_(xmlGenericError),
      savedGenericContext_(xmlGenericErrorContext) {
    xmlSetStructuredErrorFunc(context, handler ? handler : &dropStructuredError);
    xmlSetGenericErrorFunc(nullptr, &dropGenericMessage);
}

XmlErrorCapture::~XmlErrorCapture() {
    xmlSetGenericErrorFunc(savedGenericContext_, savedGeneric_);
    xmlSetStructuredErrorFunc(savedStructuredContext_, savedStructured_);
}

}  // namespace Quellora
