#include "XmlLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "QLCore/QLException.h"

namespace Quellora {
namespace XmlLibrary {

namespace {

// The library's name as programs link it, so the loader finds the copy a
// program that links libxml2 itself already holds.
const char* const LibraryName = "libxml2.so.2";

template <typename Function>
void resolve(void* library, const char* name, Function& function) {
    void* const address = ::dlsym(library, name);
    if (!address) QL_THROW("unable to load " << LibraryName << " - it has no " << name);
    function = reinterpret_cast<Function>(address);
}

void load(Functions& f) {
    void* const library = ::dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* const error = ::dlerror();
        QL_THROW("unable to load " << LibraryName << " - " << (error ? error : "unknown error"));
    }
    // Never closed: documents, writers and error handlers of any thread may
    // hold its code until the process ends.
    resolve(library, "xmlCheckVersion", f.xmlCheckVersion);
    resolve(library, "xmlInitParser", f.xmlInitParser);
    resolve(library, "__xmlStructuredError", f.structuredError);
    resolve(library, "__xmlStructuredErrorContext", f.structuredErrorContext);
    resolve(library, "__xmlGenericError", f.genericError);
    resolve(library, "__xmlGenericErrorContext", f.genericErrorContext);
    resolve(library, "xmlSetStructuredErrorFunc", f.xmlSetStructuredErrorFunc);
    resolve(library, "xmlSetGenericErrorFunc", f.xmlSetGenericErrorFunc);
    resolve(library, "xmlCreatePushParserCtxt", f.xmlCreatePushParserCtxt);
    resolve(library, "xmlCtxtUseOptions", f.xmlCtxtUseOptions);
    resolve(library, "xmlFreeParserCtxt", f.xmlFreeParserCtxt);
    resolve(library, "xmlParseChunk", f.xmlParseChunk);
    resolve(library, "xmlValidateName", f.xmlValidateName);
    resolve(library, "xmlOutputBufferCreateIO", f.xmlOutputBufferCreateIO);
    resolve(library, "xmlNewTextWriter", f.xmlNewTextWriter);
    resolve(library, "xmlFreeTextWriter", f.xmlFreeTextWriter);
    resolve(library, "xmlTextWriterSetIndent", f.xmlTextWriterSetIndent);
    resolve(library, "xmlTextWriterSetIndentString", f.xmlTextWriterSetIndentString);
    resolve(library, "xmlTextWriterStartDocument", f.xmlTextWriterStartDocument);
    resolve(library, "xmlTextWriterEndDocument", f.xmlTextWriterEndDocument);
    resolve(library, "xmlTextWriterStartElement", f.xmlTextWriterStartElement);
    resolve(library, "xmlTextWriterEndElement", f.xmlTextWriterEndElement);
    resolve(library, "xmlTextWriterWriteAttribute", f.xmlTextWriterWriteAttribute);
    resolve(library, "xmlTextWriterWriteString", f.xmlTextWriterWriteString);
    resolve(library, "xmlTextWriterFlush", f.xmlTextWriterFlush);
    // Aborts the process when the loaded library is older than the headers
    // this code was built with, as linking against it did.
    f.xmlCheckVersion(LIBXML_VERSION);
    f.xmlInitParser();
}

}  // namespace

const Functions& functions() {
    static Functions loaded;
    static std::once_flag once;
    // A throw leaves the flag unset: the next call tries again.
    std::call_once(once, [] { load(loaded); });
    return loaded;
}

void initialize() { functions(); }

}  // namespace XmlLibrary
}  // namespace Quellora
