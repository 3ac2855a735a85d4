#include "QLCore/QLInstallLayout.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "QLCore/QLPlatform.h"

namespace Quellora {

namespace {

const char* const DEFAULT_ROOT = "/opt/quellora/";
const char* const PRODUCT_DIRECTORY = "Vesk";
const std::string& libraryDirectoryName() {
    static const std::string name = "lib64";
    return name;
}

// Every value of the layout, derived together from one product root.
struct InstallLayout {
    std::string root;
    std::string install;
    std::string test;
    std::string share;
    std::string kext;
    std::string etc;
    std::string bin;
    std::string library;

    void derive() {
        test = install + "test/";
        share = install + "share/";
        kext = install + "kext/";
        etc = install + "etc/";
        bin = install + "bin/";
        library = install + libraryDirectoryName();
    }
};

// The product root: $QUELLORA_PATH (ignored in a secure-execution start, so a
// set-id program cannot be pointed at scripts of the caller's choosing), else
// /opt/quellora/, else the running program's path up to its last "Vesk".
// Empty when none of these can be found.
std::string findProductRoot() {
    if (const char* env = ::secure_getenv("QUELLORA_PATH")) return std::string(env) + "/";
    if (DirectoryCanRead(DEFAULT_ROOT)) return DEFAULT_ROOT;
    char buffer[1024];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0) return std::string();
    const std::string exe(buffer, static_cast<size_t>(n));
    const size_t at = exe.rfind(PRODUCT_DIRECTORY);
    return at == std::string::npos ? exe : exe.substr(0, at);
}

// The layout is computed under a lock on first use and published once; later
// calls read it without locking. While no root can be found, callers get an
// unpublished layout of relative names and the next call tries again.
const InstallLayout& layout() {
    static std::atomic<const InstallLayout*> published{nullptr};
    if (const InstallLayout* l = published.load(std::memory_order_acquire)) return *l;

    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (const InstallLayout* l = published.load(std::memory_order_relaxed)) return *l;

    std::string root = findProductRoot();
    if (root.empty()) {
        // No root to look below: do not probe relative to the working directory.
        static const InstallLayout unknown = [] {
            InstallLayout l;
            l.derive();
            return l;
        }();
        return unknown;
    }
    static InstallLayout computed;
    computed.root = std::move(root);
    const std::string candidate = computed.root + PRODUCT_DIRECTORY + "/";
    computed.install = DirectoryExists(candidate + libraryDirectoryName()) ? candidate : computed.root;
    computed.derive();
    published.store(&computed, std::memory_order_release);
    return computed;
}

}  // namespace

const std::string& GetInstallDirectory() { return layout().install; }
const std::string& GetBinaryDirectory() { return layout().bin; }
const std::string& GetEtcDirectory() { return layout().etc; }
const std::string& GetShareDirectory() { return layout().share; }
const std::string& GetTestDirectory() { return layout().test; }
const std::string& GetKernelExtensionsDirectory() { return layout().kext; }
const std::string& GetLibraryDirectory() { return layout().library; }

bool IsRelease() {
    const InstallLayout& l = layout();
    return l.install != l.root;
}

}  // namespace Quellora
