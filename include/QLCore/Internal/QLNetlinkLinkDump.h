// Internal: the kernel's table of network links as a routing netlink socket
// dumps it (RTM_GETLINK with NLM_F_DUMP). The replies are read apart from
// the socket, one received buffer at a time, so that any bytes can be handed
// to the reader: each message's header, its interface record and its
// attributes are read through QLDataExtractor, and a message or attribute
// whose length runs past what holds it, a reply to another request, an error
// message or a message of another type fails the whole dump. Compiled into
// the libraries that use it (core/Shared), never exported nor installed.
#ifndef QLCORE_INTERNAL_QLNETLINKLINKDUMP_H
#define QLCORE_INTERNAL_QLNETLINKLINKDUMP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quellora {

class QLNetlinkLinkDump {
public:
    // One link: its name (IFLA_IFNAME), its IFF_* flags and the bytes of its
    // hardware address (IFLA_ADDRESS; empty when the link has none).
    struct Link {
        std::string name;
        uint32_t flags = 0;
        std::string hardwareAddress;

        bool operator==(const Link& other) const {
            return name == other.name && flags == other.flags && hardwareAddress == other.hardwareAddress;
        }
    };

    // Where the dump stands after a reply: more replies to come, complete
    // (NLMSG_DONE seen), or failed.
    enum class Progress { More, Done, Failed };

    // A dump answering the request numbered `sequence`.
    explicit QLNetlinkLinkDump(uint32_t sequence) : sequence_(sequence) {}

    // Reads one received buffer of replies and adds their links. Once the
    // dump is done or has failed, it stays so and reads nothing more.
    Progress read(const void* data, std::size_t size);

    Progress progress() const { return progress_; }
    // The links read so far, in the kernel's order.
    const std::vector<Link>& links() const { return links_; }

    // Asks the kernel for the whole table through a NETLINK_ROUTE socket of
    // this process's network namespace. False, with `links` left empty, when
    // the dump cannot be had or read.
    static bool fromKernel(std::vector<Link>& links);

private:
    uint32_t sequence_;
    Progress progress_ = Progress::More;
    std::vector<Link> links_;
};

}  // namespace Quellora

#endif
