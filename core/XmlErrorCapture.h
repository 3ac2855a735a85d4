// Routes libxml2's diagnostics on the calling thread to a handler for as long
// as it lives, so that the library prints nothing. libxml2 reports some
// errors (encoding conversion, input and output) through its per-thread
// global handlers rather than through the parser or writer at hand; those
// reach the handler here, and plain generic messages are dropped.
#ifndef QLCORE_XMLERRORCAPTURE_H
#define QLCORE_XMLERRORCAPTURE_H

#include <libxml/xmlerror.h>

#include "XmlLibrary.h"

namespace Quellora {

class XmlErrorCapture {
public:
    XmlErrorCapture(xmlStructuredErrorFunc handler, void* context);
    ~XmlErrorCapture();
    XmlErrorCapture(const XmlErrorCapture&) = delete;
    XmlErrorCapture& operator=(const XmlErrorCapture&) = delete;

private:
    const XmlLibrary::Functions& xml_;
    xmlStructuredErrorFunc savedStructured_;
    void* savedStructuredContext_;
    xmlGenericErrorFunc savedGeneric_;
    void* savedGenericContext_;
};

}  // namespace Quellora

#endif
