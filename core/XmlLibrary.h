// One-time set-up of libxml2 for the XML reader and writer.
#ifndef QLCORE_XMLLIBRARY_H
#define QLCORE_XMLLIBRARY_H

namespace Quellora {
namespace XmlLibrary {

// Initialises the parser once per process (thread-safe).
void initialize();

}  // namespace XmlLibrary
}  // namespace Quellora

#endif
