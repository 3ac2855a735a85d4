// Test probe: a program that links the libraries, for what it loads and when.
// With no argument it starts and ends (all three libraries loaded); with the path of an image built with
// line tables it opens the image as the front end does and says whether the
// line table of its "main" was read.
//   usage: ql_library_start_probe [<image>]
// Output line (with an image):
//   main-lines yes|no
#include <cstdio>

#include "QLProfile/QLProcess.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLModuleFunctions.h"
#include "QLSymbol/QLSymbol.h"

int main(int argc, char** argv) {
    // A name of libQLProfile's own, so that the program links it.
    if (argc < 2) return Quellora::QLProcess::PROPERTY_PROCESS_TYPE.empty() ? 1 : 0;
    const boost::shared_ptr<Quellora::QLModule> module = Quellora::openModule(argv[1]);
    if (!module) return 3;
    const boost::shared_ptr<Quellora::QLSymbol> main = module->symbolWithName("main");
    if (!main) return 4;
    std::printf("main-lines %s\n", main->sourceLocationMap().empty() ? "no" : "yes");
    return 0;
}
