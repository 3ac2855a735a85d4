// Test support of the module-model tests: the shared stand-ins of the module
// model, the registry fixture and stream text (tests/support), and log
// capture of one level.
#ifndef QLTESTS_SYMBOLTESTSUPPORT_H
#define QLTESTS_SYMBOLTESTSUPPORT_H

#include <string>

#include "QLCore/QLLogging.h"
#include "RegistryTest.h"
#include "SymbolStandIns.h"
#include "Text.h"

namespace SymbolTest {

using namespace Quellora;

using qltest::CountingReader;
using qltest::FixedScavenger;
using qltest::MakeSymbol;
using qltest::ModuleId;
using qltest::RegisterModule;
using qltest::RegistryTest;
using qltest::SectionId;
using qltest::SymbolId;
using qltest::TestModule;
using qltest::Text;

// Captures the entries of one level written while it lives, from the capture
// buffer only (nothing printed).
class LogCapture {
public:
    LogCapture(bool& logSwitch, bool& printSwitch)
        : log_(logSwitch), print_(printSwitch), savedLog_(logSwitch), savedPrint_(printSwitch) {
        log_ = true;
        print_ = false;
        StartCaptureLog();
    }
    std::string text() {
        std::string out;
        if (_QLCaptureLog) StopCaptureLog(out);
        return out;
    }
    ~LogCapture() {
        text();
        log_ = savedLog_;
        print_ = savedPrint_;
    }

private:
    bool& log_;
    bool& print_;
    bool savedLog_;
    bool savedPrint_;
};

}  // namespace SymbolTest

#endif
