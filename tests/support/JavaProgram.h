// A small Java program of a test, compiled at test time against the
// generated wrappers of the project's libraries and run in a child virtual
// machine with the libraries' directories as java.library.path. Every run
// checks the native calls (-Xcheck:jni) unless told otherwise and sets the
// checker's warnings apart from the program's own output. Under AddressSanitizer the
// sanitizer runtime this test runs with is preloaded into the virtual
// machine, which must load it before the instrumented libraries.
#ifndef QLTESTS_JAVAPROGRAM_H
#define QLTESTS_JAVAPROGRAM_H

#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "TempDir.h"

namespace qltest {

// Where the wrappers and the Java tools are; a test target gets these from
// ql_use_java_wrappers (cmake/QLJavaWrapper.cmake).
struct JavaSettings {
    std::string classPath;    // the wrappers' jars, ':'-separated
    std::string libraryPath;  // the libraries' directories, ':'-separated
    std::string skipReason;   // why the wrappers were not built, or empty
    std::string java;
    std::string javac;
    bool addressSanitizer = false;
    bool threadSanitizer = false;
};

#ifdef QL_JAVA_CLASS_PATH
// The settings of the target that includes this header.
inline JavaSettings javaSettingsOfThisTarget() {
    return {QL_JAVA_CLASS_PATH,
            QL_JAVA_LIBRARY_PATH,
            QL_JAVA_SKIP_REASON,
            QL_JAVA,
            QL_JAVAC,
            std::string(QL_SANITIZE) == "address",
            std::string(QL_SANITIZE) == "thread"};
}
#endif

struct JavaRun {
    int status = -1;
    std::vector<std::string> lines;        // standard output, without checker warnings
    std::vector<std::string> jniWarnings;  // the checker's warnings, from either stream
    std::string err;                       // standard error
};

class JavaProgram {
public:
    // Compiles `source` (its class named after the file) when Java and the
    // wrappers are there; otherwise skipReason() says why not.
    JavaProgram(const JavaSettings& settings, const std::string& source);
    ~JavaProgram();

    // Not empty when the program cannot run here (the test skips with it).
    const std::string& skipReason() const { return skipReason_; }
    // Not empty when the program did not compile (the test fails with it).
    const std::string& compileError() const { return compileError_; }

    // Runs the program's main class with `args` and extra JVM options.
    JavaRun run(const std::vector<std::string>& args, const std::vector<std::string>& jvmOptions = {},
                const EnvChanges& env = {}) const;

    // Leaves the native-call checks out of later runs, for timings.
    void setCheckJni(bool check) { checkJni_ = check; }

    // The scratch directory the classes are compiled into, for input files.
    const std::string& scratch() const { return scratch_->path(); }

private:
    JavaSettings settings_;
    std::string mainClass_;
    std::string skipReason_;
    std::string compileError_;
    std::unique_ptr<TempDir> scratch_;
    bool checkJni_ = true;
};

// What a generated wrapper offers Java: "class NAME" for each class of
// `package` in the jar and "native CLASS.METHOD" for each of their native
// methods (an overloaded name once), sorted. Runs the support program
// WrapperSurface; on failure the one line "error: " and why.
std::vector<std::string> wrapperSurface(const JavaSettings& settings, const std::string& jar,
                                        const std::string& package);

// The sanitizer runtimes this process runs with, ':'-separated, for
// LD_PRELOAD: AddressSanitizer's (with UBSan's) or ThreadSanitizer's; empty
// without either.
std::string sanitizerRuntimes();

}  // namespace qltest

#endif
