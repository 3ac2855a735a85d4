// A test suite around one Java program of the test's java/ folder: compiled
// once for the suite, each test skipped with the reason when Java or the
// wrappers are missing. Suite names the program's source file through a
// static programSource(). Needs the target's Java settings
// (ql_use_java_wrappers) and QL_TEST_SOURCE_DIR.
#ifndef QLTESTS_JAVAPROGRAMTEST_H
#define QLTESTS_JAVAPROGRAMTEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JavaProgram.h"

namespace qltest {

template <class Suite>
class JavaProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        program_ = new JavaProgram(javaSettingsOfThisTarget(),
                                   std::string(QL_TEST_SOURCE_DIR) + "/java/" + Suite::programSource());
    }

    static void TearDownTestSuite() {
        delete program_;
        program_ = nullptr;
    }

    void SetUp() override {
        if (!program_->skipReason().empty()) GTEST_SKIP() << program_->skipReason();
        ASSERT_TRUE(program_->compileError().empty()) << program_->compileError();
    }

    // Runs the Java program with `args`; its standard output, split into
    // lines. A failed run or a JNI warning fails the test.
    static std::vector<std::string> RunJava(const std::vector<std::string>& args) {
        const JavaRun run = program_->run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.jniWarnings.empty()) << run.jniWarnings.front();
        return run.lines;
    }

    static JavaProgram* program_;
};

template <class Suite>
JavaProgram* JavaProgramTest<Suite>::program_ = nullptr;

}  // namespace qltest

#endif
