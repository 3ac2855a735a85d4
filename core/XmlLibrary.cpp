#include "XmlLibrary.h"

#include <mutex>

#include <libxml/parser.h>

namespace Quellora {
namespace XmlLibrary {

void initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        LIBXML_TEST_VERSION
        xmlInitParser();
    });
}

}  // namespace XmlLibrary
}  // namespace Quellora
