// Built by the install tests against an installed copy of the headers and
// libraries only: a program that shares the libraries' exported variables,
// catches what they throw and casts what they make, each across the line
// between its own code and theirs.
//   usage: installed_binding_probe PATH-OF-AN-ELF-FILE
// Output lines:
//   property TEXT      the name the library gave a static string it owns
//   caught TEXT        a library exception, caught by its class
//   module elf|other   the class of the module the library opened
#include <iostream>
#include <sstream>
#include <string>

#include "QLCore/QLException.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLProcess.h"
#include "QLSymbol/Elf/QLModuleElf.h"
#include "QLSymbol/QLModuleFunctions.h"

using namespace Quellora;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " PATH-OF-AN-ELF-FILE\n";
        return 2;
    }
    // The program's own copy of the variable: the library constructed it,
    // or it is still empty.
    std::cout << "property " << QLProcess::PROPERTY_PROCESS_TYPE << std::endl;
    try {
        std::istringstream damaged("<not a document");
        std::string text;
        QLUnarchiver::createUnarchiver(damaged)->decodeStringForKey("key", text);
        std::cout << "caught nothing" << std::endl;
    } catch (const QLException& e) {
        std::cout << "caught QLException" << std::endl;
    } catch (...) {
        std::cout << "caught something else" << std::endl;
    }
    const boost::shared_ptr<QLModule> module = openModule(argv[1]);
    std::cout << "module " << (dynamic_cast<QLModuleElf*>(module.get()) ? "elf" : "other") << std::endl;
    return 0;
}
