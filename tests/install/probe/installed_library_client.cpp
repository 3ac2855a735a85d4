// A client of one installed library, the one named by the definition
// QL_CLIENT_<library>: it calls the library once and prints the library's
// name and the answer on one line.
#include <iostream>
#include <string>

#if defined(QL_CLIENT_QLCore)
#include "QLCore/QLPlatform.h"
#elif defined(QL_CLIENT_QLSymbol)
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLModuleFunctions.h"
#elif defined(QL_CLIENT_QLProfile)
#include "QLProfile/QLProcess.h"
#elif defined(QL_CLIENT_QLCoreUI)
#include "QLCoreUI/QLHotKeyFunctions.h"
#elif defined(QL_CLIENT_QLVeskScript)
#include "QLVeskScript/QLVeskScript.h"
#elif defined(QL_CLIENT_QLDisassemblerX86)
#include "QLDisassemblerX86/QLDisassemblerX86.h"
#elif defined(QL_CLIENT_QLDisassemblerPowerPC)
#include "QLDisassemblerPowerPC/QLDisassemblerPowerPC.h"
#elif defined(QL_CLIENT_QLVeskProcess)
#include "QLVeskProcess/QLVeskProcessUtility.h"
#else
#error "define QL_CLIENT_<library>"
#endif

// The preprocessor keeps one branch, so the program refers to a single library and can be linked
// against that one alone. The install test matches the start of the printed line, so the library's
// name and the space after it must stay as they are.
int main(int, char** argv) {
#if defined(QL_CLIENT_QLCore)
    // On Linux this file exists for any running process, so the expected line is "QLCore 1".
    std::cout << "QLCore " << Quellora::FileExists("/proc/self/stat") << std::endl;
#elif defined(QL_CLIENT_QLSymbol)
    // The program opens its own executable, an ELF file sure to be there; the parentheses are
    // needed because << binds tighter than !=.
    std::cout << "QLSymbol " << (Quellora::openModule(argv[0]) != nullptr) << std::endl;
#elif defined(QL_CLIENT_QLProfile)
    // Reads an exported variable instead of calling a function; the test expects "process_type".
    std::cout << "QLProfile " << Quellora::QLProcess::PROPERTY_PROCESS_TYPE << std::endl;
#elif defined(QL_CLIENT_QLCoreUI)
    std::cout << "QLCoreUI " << Quellora::isHotKeyValid("F5", false, false, false, false) << std::endl;
#elif defined(QL_CLIENT_QLVeskScript)
    std::cout << "QLVeskScript " << (VKGetErrorDescription(0) != nullptr) << std::endl;
#elif defined(QL_CLIENT_QLDisassemblerX86)
    // 0x90 is the whole one-byte x86 no-op, so a length of 1 suffices and the mnemonic should be
    // "nop".
    const uint8_t nop = 0x90;
    QLDisassemblerLibX86::QLDisasmStructX86 result{};
    QLDisassemblerLibX86::QLDisassemblerX86(true).disassemble(&nop, 1, 0x1000, result,
                                                              QLDisassemblerLibX86::X86_CORE_2);
    std::cout << "QLDisassemblerX86 " << result.mnemonic << std::endl;
#elif defined(QL_CLIENT_QLDisassemblerPowerPC)
    // Starting empty keeps the print below well defined even if nothing is written.
    char mnemonic[32] = "", operands[32] = "", simplified[32] = "", simplifiedOperands[32] = "";
    float latency = 0, throughput = 0;
    QLDisassemblerLibPowerPC::QLDisasmStructPowerPC result{};
    // 0x60000000 encodes ori 0,0,0, the PowerPC no-op; the test expects the basic mnemonic "ori",
    // not the simplified one.
    QLDisassemblerLibPowerPC::QLDisassemblerPowerPC().disassemble(0x60000000u, QLDisassemblerLibPowerPC::POWERPC_970, 0,
                                                                  mnemonic, operands, simplified, simplifiedOperands,
                                                                  latency, throughput, result);
    std::cout << "QLDisassemblerPowerPC " << mnemonic << std::endl;
#elif defined(QL_CLIENT_QLVeskProcess)
    // No call into the library here: the test builds this variant without running it.
    std::cout << "QLVeskProcess" << std::endl;
#endif
    (void)argv;
    // The status is 0 whatever the answer, so only the printed line reveals a wrong one.
    return 0;
}
