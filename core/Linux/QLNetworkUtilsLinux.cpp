#include "QLCore/QLNetworkUtils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>

#include "QLCore/Internal/QLNetlinkLinkDump.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"

namespace Quellora {

namespace {

// The hardware address through the SIOCGIFHWADDR request; empty on failure.
std::string requestHardwareAddress(const std::string& name) {
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return std::string();
    struct ifreq request;
    std::memset(&request, 0, sizeof request);
    std::strncpy(request.ifr_name, name.c_str(), sizeof request.ifr_name - 1);
    std::string text;
    if (::ioctl(sock, SIOCGIFHWADDR, &request) == 0) {
        const unsigned char* mac = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                      mac[5]);
        text = buffer;
    }
    ::close(sock);
    return text;
}

std::string randomIdentifier() {
    boost::random::mt19937 generator(static_cast<uint32_t>(std::time(nullptr)));
    boost::random::uniform_int_distribution<int> digit(0, 16);
    std::string text;
    for (int i = 0; i < 12; ++i) text += ":" + std::to_string(digit(generator));
    return text;
}

// The interfaces that count: up, not loopback and not named vmnet*.
bool counts(unsigned int flags, const std::string& name) {
    return (flags & IFF_UP) != 0 && (flags & IFF_LOOPBACK) == 0 && name.compare(0, 5, "vmnet") != 0;
}

// The interface list: the names of the interfaces that count and have an
// address of any kind (a link-level one included), and their IPv4 then IPv6
// addresses as texts.
void listInterfaces(std::set<std::string>& names, std::vector<std::string>& addresses) {
    std::vector<std::string> ipv4, ipv6;
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        const int err = errno;
        QL_LOG_WARNING("getifaddrs() failed - " << std::strerror(err));
    } else {
        for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            if (!entry->ifa_addr || !entry->ifa_name) continue;
            const std::string name = entry->ifa_name;
            if (!counts(entry->ifa_flags, name)) continue;
            char buffer[64];
            const int family = entry->ifa_addr->sa_family;
            if (family == AF_INET) {
                const auto* in = reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr);
                if (::inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer)) {
                    ipv4.push_back(buffer);
                    QL_LOG_DEBUG("added ipv4 address " << buffer << " for interface " << name);
                } else {
                    QL_LOG_WARNING("inet_ntop() failed for interface " << name);
                }
            } else if (family == AF_INET6) {
                const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(entry->ifa_addr);
                if (::inet_ntop(AF_INET6, &in6->sin6_addr, buffer, sizeof buffer)) {
                    ipv6.push_back(buffer);
                    QL_LOG_DEBUG("added ipv6 address " << buffer << " for interface " << name);
                } else {
                    QL_LOG_WARNING("inet_ntop() failed for interface " << name);
                }
            }
            names.insert(name);
        }
        ::freeifaddrs(list);
    }
    addresses = ipv4;
    addresses.insert(addresses.end(), ipv6.begin(), ipv6.end());
}

// The names of the interfaces that count, from one dump of the kernel's link
// table alone. Every such link with a hardware address is one the interface
// list names too; a link without one it names only when the link carries a
// protocol address, which this dump does not tell: false then, and when the
// dump cannot be read, so that the interface list decides.
bool listLinks(std::set<std::string>& names) {
    std::vector<QLNetlinkLinkDump::Link> links;
    if (!QLNetlinkLinkDump::fromKernel(links)) return false;
    for (const QLNetlinkLinkDump::Link& link : links) {
        if (!counts(link.flags, link.name)) continue;
        // The interface list keeps a hardware address of up to 8 bytes.
        if (link.hardwareAddress.empty() || link.hardwareAddress.size() > 8) return false;
        names.insert(link.name);
    }
    return true;
}

// The hardware address of each interface that counts, in name order; a
// random text when there is none.
void findHardwareAddresses(std::vector<std::string>& hardwareAddresses) {
    std::set<std::string> names;
    if (!listLinks(names)) {
        names.clear();
        std::vector<std::string> unused;
        listInterfaces(names, unused);
    }
    for (const std::string& name : names) {
        std::string address;
        FileReadString("/sys/class/net/" + name + "/address", address);
        if (address.empty()) address = requestHardwareAddress(name);
        if (!address.empty()) {
            hardwareAddresses.push_back(address);
            QL_LOG_DEBUG("added ethernet address " << address << " for interface " << name);
        } else {
            QL_LOG_DEBUG("failed to get ethernet address for " << name);
        }
    }
    if (hardwareAddresses.empty()) {
        QL_LOG_WARNING("unable to determine ethernet hardware address");
        hardwareAddresses.push_back(randomIdentifier());
    }
}

// Each found once, the first time it is asked for: the identity of this
// machine needs only the hardware addresses.
const std::vector<std::string>& hardwareAddresses() {
    static std::vector<std::string> found;
    static std::once_flag once;
    std::call_once(once, [] { findHardwareAddresses(found); });
    return found;
}

const std::vector<std::string>& protocolAddresses() {
    static std::vector<std::string> found;
    static std::once_flag once;
    std::call_once(once, [] {
        std::set<std::string> names;
        listInterfaces(names, found);
    });
    return found;
}

}  // namespace

const std::vector<std::string>& LocalMachineIpAddresses() { return protocolAddresses(); }

const std::string& LocalMachineUniqueIdentifier() { return hardwareAddresses().front(); }

}  // namespace Quellora
