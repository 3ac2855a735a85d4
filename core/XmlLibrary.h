// libxml2 for the XML reader and writer, loaded and initialised on first use:
// programs that never read or write a document do not load it, nor the
// Unicode libraries it links. Code of this library calls libxml2 only
// through these pointers, never by name.
#ifndef QLCORE_XMLLIBRARY_H
#define QLCORE_XMLLIBRARY_H

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlwriter.h>

namespace Quellora {
namespace XmlLibrary {

// The libxml2 functions in use, each under its own name. The per-thread
// error handlers are reached through the functions behind libxml2's macros
// (xmlStructuredError is *structuredError(), and so on).
struct Functions {
    decltype(&::xmlCheckVersion) xmlCheckVersion;
    decltype(&::xmlInitParser) xmlInitParser;
    decltype(&::__xmlStructuredError) structuredError;
    decltype(&::__xmlStructuredErrorContext) structuredErrorContext;
    decltype(&::__xmlGenericError) genericError;
    decltype(&::__xmlGenericErrorContext) genericErrorContext;
    decltype(&::xmlSetStructuredErrorFunc) xmlSetStructuredErrorFunc;
    decltype(&::xmlSetGenericErrorFunc) xmlSetGenericErrorFunc;
    decltype(&::xmlCreatePushParserCtxt) xmlCreatePushParserCtxt;
    decltype(&::xmlCtxtUseOptions) xmlCtxtUseOptions;
    decltype(&::xmlFreeParserCtxt) xmlFreeParserCtxt;
    decltype(&::xmlParseChunk) xmlParseChunk;
    decltype(&::xmlValidateName) xmlValidateName;
    decltype(&::xmlOutputBufferCreateIO) xmlOutputBufferCreateIO;
    decltype(&::xmlNewTextWriter) xmlNewTextWriter;
    decltype(&::xmlFreeTextWriter) xmlFreeTextWriter;
    decltype(&::xmlTextWriterSetIndent) xmlTextWriterSetIndent;
    decltype(&::xmlTextWriterSetIndentString) xmlTextWriterSetIndentString;
    decltype(&::xmlTextWriterStartDocument) xmlTextWriterStartDocument;
    decltype(&::xmlTextWriterEndDocument) xmlTextWriterEndDocument;
    decltype(&::xmlTextWriterStartElement) xmlTextWriterStartElement;
    decltype(&::xmlTextWriterEndElement) xmlTextWriterEndElement;
    decltype(&::xmlTextWriterWriteAttribute) xmlTextWriterWriteAttribute;
    decltype(&::xmlTextWriterWriteString) xmlTextWriterWriteString;
    decltype(&::xmlTextWriterFlush) xmlTextWriterFlush;
};

// The functions of libxml2, loaded and its parser initialised once per
// process (thread-safe). Throws QLException when libxml2 cannot be loaded
// or lacks one of them; a later call tries again.
const Functions& functions();

// Loads and initialises libxml2 (functions(), for callers that need no
// function yet).
void initialize();

}  // namespace XmlLibrary
}  // namespace Quellora

#endif
