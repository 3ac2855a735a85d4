// Internal: the normal form in which the name parsers of the core library
// compare texts.
#ifndef QLCORE_QLNAMETEXT_H
#define QLCORE_QLNAMETEXT_H

#include <string>

namespace Quellora {

// Lower-cases the text and trims white space at both ends, both through the
// global locale's character classification.
std::string NormalizeNameText(const std::string& text);

}  // namespace Quellora

#endif
