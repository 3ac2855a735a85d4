// The fixture of tests that register modules and symbols: the registries are
// emptied after each test.
#ifndef QLTESTS_REGISTRYTEST_H
#define QLTESTS_REGISTRYTEST_H

#include <gtest/gtest.h>

#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSymbol.h"

namespace qltest {

class RegistryTest : public ::testing::Test {
protected:
    void TearDown() override {
        Quellora::QLSymbol::flushRegisteredSymbols();
        Quellora::QLModule::flushRegisteredModules();
    }
};

}  // namespace qltest

#endif
