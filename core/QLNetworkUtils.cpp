/*
 * Tests whether a text is a numeric IP address and supplies the name of the local host. The host
 * name is kept under a lock after the first successful read.
 */
#include "QLCore/QLNetworkUtils.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "QLCore/QLLogging.h"

namespace Quellora {

namespace {

std::atomic<bool> hostNameWarningDue{true};

}  // namespace

bool IsIPv4Address(const std::string& text) {
    unsigned char address[sizeof(struct in_addr)];
    return ::inet_pton(AF_INET, text.c_str(), address) == 1;
}

bool IsIPv6Address(const std::string& text) {
    unsigned char address[sizeof(struct in6_addr)];
    return ::inet_pton(AF_INET6, text.c_str(), address) == 1;
}

const std::string& LocalMachineHostName() {
    static std::string hostName;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    // An empty name means no success yet, so a failed read is tried again on the next call.
    if (!hostName.empty()) return hostName;
    char buffer[256];
    if (::gethostname(buffer, sizeof buffer) == 0) {
        // gethostname need not terminate a name that it had to cut off.
        buffer[sizeof buffer - 1] = '\0';
        hostName = buffer;
    } else {
        const int err = errno;
        if (hostNameWarningDue.exchange(false)) QL_LOG_WARNING("failed to get hostname - " << std::strerror(err));
    }
    return hostName;
}

}  // namespace Quellora
