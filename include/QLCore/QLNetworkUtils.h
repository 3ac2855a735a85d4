// Network utilities: numeric address tests, the host name, the machine's IP
// addresses and a machine identifier taken from an Ethernet hardware address.
#ifndef QLCORE_QLNETWORKUTILS_H
#define QLCORE_QLNETWORKUTILS_H

#include "QLCore/QLCoreExport.h"

#include <string>
#include <vector>

namespace Quellora {

QLCORE_EXPORT bool IsIPv4Address(const std::string& text);
QLCORE_EXPORT bool IsIPv6Address(const std::string& text);
// The host name, cached after the first successful query; empty on failure.
QLCORE_EXPORT const std::string& LocalMachineHostName();
// The IPv4 addresses, then the IPv6 addresses, gathered once per process.
QLCORE_EXPORT const std::vector<std::string>& LocalMachineIpAddresses();
// The hardware address of the first qualifying interface in name order,
// gathered once per process; a random text when none can be found.
QLCORE_EXPORT const std::string& LocalMachineUniqueIdentifier();

}  // namespace Quellora

#endif
