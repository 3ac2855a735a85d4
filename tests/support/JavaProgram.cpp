/*
 * Compiles one Java source file and runs its main class in a virtual machine, sorting what it
 * prints into ordinary lines and JNI checker warnings. The constructor settles whether the program
 * can run: it records a skip reason, or compiles into a scratch directory and records a compile
 * error if javac fails. Callers look at both before run, which takes the classes from that
 * directory. wrapperSurface follows this order with a helper program and turns failures into text.
 */
#include "JavaProgram.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace qltest {

namespace {

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The checker writes "WARNING in native method: ..." and "WARNING: JNI local
// refs: ..." lines.
bool isCheckerWarning(const std::string& line) {
    return startsWith(line, "WARNING in native method") || startsWith(line, "WARNING: JNI");
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace

// A library is mapped in several pieces, so the first path found is kept. The AddressSanitizer
// runtime is put first because it must be loaded ahead of other libraries; the result has the
// colon-separated form that LD_PRELOAD takes. Without it, the answer is the ThreadSanitizer path
// or empty.
std::string sanitizerRuntimes() {
    std::ifstream maps("/proc/self/maps");
    std::string line, asan, ubsan, tsan;
    while (std::getline(maps, line)) {
        const size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        if (asan.empty() && path.find("/libasan.so") != std::string::npos) asan = path;
        if (ubsan.empty() && path.find("/libubsan.so") != std::string::npos) ubsan = path;
        if (tsan.empty() && path.find("/libtsan.so") != std::string::npos) tsan = path;
    }
    if (asan.empty()) return tsan;
    return asan + (ubsan.empty() ? "" : ":" + ubsan);
}

JavaProgram::JavaProgram(const JavaSettings& settings, const std::string& source) : settings_(settings) {
    const size_t slash = source.rfind('/');
    // "dir/Foo.java" becomes "Foo.java" here and "Foo" on the next line; a source without a slash
    // is taken from position 0.
    mainClass_ = source.substr(slash == std::string::npos ? 0 : slash + 1);
    mainClass_ = mainClass_.substr(0, mainClass_.rfind(".java"));
    if (!settings_.skipReason.empty()) {
        skipReason_ = settings_.skipReason;
        return;
    }
    if (access(settings_.java.c_str(), X_OK) != 0 || access(settings_.javac.c_str(), X_OK) != 0) {
        skipReason_ = "java or javac is missing";
        return;
    }
    std::istringstream jars(settings_.classPath);
    for (std::string jar; std::getline(jars, jar, ':');) {
        if (access(jar.c_str(), R_OK) != 0) {
            skipReason_ = "the wrappers' jar " + jar + " is missing";
            return;
        }
    }
    if (settings_.threadSanitizer) {
        skipReason_ = "the Java virtual machine cannot load the ThreadSanitizer runtime of this build";
        return;
    }
    if (settings_.addressSanitizer && sanitizerRuntimes().empty()) {
        skipReason_ = "the AddressSanitizer runtime to preload into the virtual machine was not found";
        return;
    }
    // Created after the skip checks, so scratch_ is null whenever there is a skip reason, and run,
    // which dereferences it, must not be called then.
    scratch_ = std::make_unique<TempDir>();
    const CommandResult compiled =
        runCommand({settings_.javac, "-cp", settings_.classPath, "-d", scratch_->path(), source});
    if (compiled.status != 0) compileError_ = "javac failed: " + compiled.out + compiled.err;
}

JavaProgram::~JavaProgram() = default;

JavaRun JavaProgram::run(const std::vector<std::string>& args, const std::vector<std::string>& jvmOptions,
                         const EnvChanges& env) const {
    std::vector<std::string> argv = {settings_.java, "-Djava.library.path=" + settings_.libraryPath};
    if (checkJni_) argv.push_back("-Xcheck:jni");
    argv.insert(argv.end(), jvmOptions.begin(), jvmOptions.end());
    // The order matters to java: options go before the main class, and whatever follows it is
    // passed to the program.
    argv.insert(argv.end(), {"-cp", settings_.classPath + ":" + scratch_->path(), mainClass_});
    argv.insert(argv.end(), args.begin(), args.end());
    EnvChanges changes = env;
    if (settings_.addressSanitizer) {
        // Set after copying `env`, so these two values replace the caller's.
        changes["LD_PRELOAD"] = sanitizerRuntimes();
        // The virtual machine handles its own faults and keeps its memory to the end.
        changes["ASAN_OPTIONS"] = "detect_leaks=0:handle_segv=0:allow_user_segv_handler=1";
    }
    const CommandResult result = runCommand(argv, changes);
    JavaRun run;
    run.status = result.status;
    run.err = result.err;
    // Warnings on standard output are taken out of `lines`, so tests can compare those exactly.
    // Those on standard error are copied below, and run.err keeps the full text.
    for (const std::string& line : splitLines(result.out))
        (isCheckerWarning(line) ? run.jniWarnings : run.lines).push_back(line);
    for (const std::string& line : splitLines(result.err))
        if (isCheckerWarning(line)) run.jniWarnings.push_back(line);
    return run;
}

std::vector<std::string> wrapperSurface(const JavaSettings& settings, const std::string& jar,
                                        const std::string& package) {
    JavaProgram lister(settings, std::string(QL_TEST_SUPPORT_JAVA_DIR) + "/WrapperSurface.java");
    // Failures come back as a single line starting with "error: ", so a caller comparing the list
    // sees the cause in the mismatch.
    if (!lister.skipReason().empty()) return {"error: " + lister.skipReason()};
    if (!lister.compileError().empty()) return {"error: " + lister.compileError()};
    const JavaRun run = lister.run({jar, package});
    if (run.status != 0) return {"error: " + run.err};
    return run.lines;
}

}  // namespace qltest
