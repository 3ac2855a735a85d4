#include "XmlLibrary.h"

#include "QLCore/Internal/QLDynamicLibrary.h"

namespace Quellora {
namespace XmlLibrary {

namespace {

// The library's name as programs link it, so the loader finds the copy a
// program that links libxml2 itself already holds.
const char* const LibraryName = "libxml2.so.2";

void load(Functions& f) {
    const QLDynamicLibrary library(LibraryName);
    library.bind("xmlCheckVersion", f.xmlCheckVersion);
    library.bind("xmlInitParser", f.xmlInitParser);
    library.bind("__xmlStructuredError", f.structuredError);
    library.bind("__xmlStructuredErrorContext", f.structuredErrorContext);
    library.bind("__xmlGenericError", f.genericError);
    library.bind("__xmlGenericErrorContext", f.genericErrorContext);
    library.bind("xmlSetStructuredErrorFunc", f.xmlSetStructuredErrorFunc);
    library.bind("xmlSetGenericErrorFunc", f.xmlSetGenericErrorFunc);
    library.bind("xmlCreatePushParserCtxt", f.xmlCreatePushParserCtxt);
    library.bind("xmlCtxtUseOptions", f.xmlCtxtUseOptions);
    library.bind("xmlFreeParserCtxt", f.xmlFreeParserCtxt);
    library.bind("xmlParseChunk", f.xmlParseChunk);
    library.bind("xmlValidateName", f.xmlValidateName);
    library.bind("xmlOutputBufferCreateIO", f.xmlOutputBufferCreateIO);
    library.bind("xmlNewTextWriter", f.xmlNewTextWriter);
    library.bind("xmlFreeTextWriter", f.xmlFreeTextWriter);
    library.bind("xmlTextWriterSetIndent", f.xmlTextWriterSetIndent);
    library.bind("xmlTextWriterSetIndentString", f.xmlTextWriterSetIndentString);
    library.bind("xmlTextWriterStartDocument", f.xmlTextWriterStartDocument);
    library.bind("xmlTextWriterEndDocument", f.xmlTextWriterEndDocument);
    library.bind("xmlTextWriterStartElement", f.xmlTextWriterStartElement);
    library.bind("xmlTextWriterEndElement", f.xmlTextWriterEndElement);
    library.bind("xmlTextWriterWriteAttribute", f.xmlTextWriterWriteAttribute);
    library.bind("xmlTextWriterWriteString", f.xmlTextWriterWriteString);
    library.bind("xmlTextWriterFlush", f.xmlTextWriterFlush);
    // Aborts the process when the loaded library is older than the headers
    // this code was built with, as linking against it did.
    f.xmlCheckVersion(LIBXML_VERSION);
    f.xmlInitParser();
}

}  // namespace

const Functions& functions() { return QLDynamicLibrary::filledOnce<Functions, load>(); }

void initialize() { functions(); }

}  // namespace XmlLibrary
}  // namespace Quellora
