// The start-up wrapper both programs run their body through: `cppMain` runs
// under Boost.Test's execution monitor, which catches exceptions but installs
// no signal handler, and its outcome becomes the exit status (0 for success,
// 1 for a failure or a QLException, 200 for any other escaping exception).
// Compiled into each program's main source file, which defines cppMain; the
// program links Boost's prg_exec_monitor library (the execution monitor
// alone, without the unit-test framework).
#ifndef QLCORE_QLMAIN_H
#define QLCORE_QLMAIN_H

#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"

#include <boost/test/execution_monitor.hpp>
#include <boost/test/utils/basic_cstring/io.hpp>

#include <iostream>

// The program's body; 0 means success.
int cppMain(int argc, char* const* argv);

namespace Quellora {

// Runs the program's body with the program's arguments.
struct MainCaller {
    MainCaller(int argc, char** argv) : argc(argc), argv(argv) {}
    int operator()() const { return cppMain(argc, argv); }
    int argc;
    char** argv;
};

// Reports a QLException that escaped the body; the monitor then returns its
// code for a translated exception.
inline void translateQLException(const QLException& e) {
    PrintSupportInfo();
    std::cout.flush();
    QL_LOG_ERROR("Caught QLException: " << e.message);
    QL_LOG_MESSAGE("   at " << e.file << ":" << e.line);
    if (!e.callstack.empty()) {
        QL_LOG_MESSAGE("Stack Trace: ");
        e.printStackTrace();
    }
    QL_LOG_MESSAGE("");
}

inline int QLMain(int argc, char** argv) {
    boost::execution_monitor monitor;
    // Signals keep the dispositions the process inherited: a crash ends the
    // program by its signal instead of turning into an exit status.
    monitor.p_catch_system_errors.value = false;
    monitor.p_use_alt_stack.value = false;
    monitor.p_timeout.value = 0;
    monitor.p_auto_start_dbg.value = false;
    monitor.p_detect_fp_exceptions.value = boost::fpe::BOOST_FPE_OFF;
    monitor.register_exception_translator<QLException>(&translateQLException);
    try {
        return monitor.execute(MainCaller(argc, argv)) == 0 ? 0 : 1;
    } catch (const boost::execution_exception& e) {
        PrintSupportInfo();
        std::cout.flush();
        QL_LOG_ERROR("Caught exception(" << static_cast<int>(e.code()) << "): " << e.what());
        QL_LOG_MESSAGE("");
        return 200;
    }
}

}  // namespace Quellora

#endif
