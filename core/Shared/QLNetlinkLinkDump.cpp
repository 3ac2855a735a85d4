/*
 * Lists the machine's network interfaces by asking the Linux kernel for a dump over a netlink
 * socket. fromKernel sends one request and feeds each datagram it receives to read, which walks
 * the messages and collects a link from each through readLink. The reply may span several
 * datagrams, so progress_ carries the state between calls: More until the closing message, then
 * Done, or Failed on the first thing that does not fit. The list is handed out only after Done.
 */
#include "QLCore/Internal/QLNetlinkLinkDump.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "QLCore/Internal/QLFileDescriptor.h"
#include "QLCore/QLDataExtractor.h"

namespace Quellora {

namespace {

using Link = QLNetlinkLinkDump::Link;
using Progress = QLNetlinkLinkDump::Progress;

// The link one RTM_NEWLINK message describes, from its body (the interface
// record, then the attributes). False when the body is cut short, an
// attribute runs past it, or the link has no name.
bool readLink(QLDataExtractor body, Link& link) {
    body.skip(8);  // family, padding, device type, index
    link.flags = body.getU32();
    body.skip(4);  // change mask
    bool named = false;
    while (body.ok() && !body.atEnd()) {
        const uint16_t attributeLength = body.getU16();
        const uint16_t attributeType = body.getU16();
        // The length counts the attribute's own 4-byte header, so a smaller one would wrap the
        // subtraction below. A name of "eth0" with its zero has length 9: 5 bytes of value, then 3
        // of padding up to 12.
        if (!body.ok() || attributeLength < 4) return false;
        QLDataExtractor value = body.getSubView(attributeLength - 4u);
        // Attributes start on 4-byte boundaries; the last may end unpadded.
        body.skip(std::min<std::size_t>(RTA_ALIGN(attributeLength) - attributeLength, body.remaining()));
        if (attributeType == IFLA_IFNAME) {
            link.name = std::string(value.getCString());
            named = value.ok();
        } else if (attributeType == IFLA_ADDRESS) {
            link.hardwareAddress = std::string(value.getBytes(value.size()));
        }
    }
    return body.ok() && named;
}

}  // namespace

QLNetlinkLinkDump::Progress QLNetlinkLinkDump::read(const void* data, std::size_t size) {
    if (progress_ != Progress::More) return progress_;
    // Failure is assumed up front so that each early return below reports it; only the closing
    // message or reaching the end of the data replaces it.
    progress_ = Progress::Failed;
    QLDataExtractor messages(data, size);
    while (!messages.atEnd()) {
        const std::size_t start = messages.offset();
        const uint32_t length = messages.getU32();
        const uint16_t type = messages.getU16();
        messages.skip(2);  // flags
        const uint32_t sequence = messages.getU32();
        messages.skip(4);  // port
        const std::size_t headerSize = messages.offset() - start;
        // The length includes the 16-byte header, and the sequence number must be the request's,
        // which ties the message to this dump.
        if (!messages.ok() || length < headerSize || sequence != sequence_) return progress_;
        const QLDataExtractor body = messages.getSubView(length - headerSize);
        // Messages start on 4-byte boundaries; the last may end unpadded.
        messages.skip(std::min<std::size_t>(NLMSG_ALIGN(length) - length, messages.remaining()));
        if (!messages.ok()) return progress_;
        if (type == NLMSG_DONE) return progress_ = Progress::Done;
        // An error reply from the kernel has another type too, so it ends the dump as Failed.
        if (type != RTM_NEWLINK) return progress_;
        Link link;
        if (!readLink(body, link)) return progress_;
        links_.push_back(std::move(link));
    }
    // The datagram ended without the closing message, so another has to follow.
    return progress_ = Progress::More;
}

bool QLNetlinkLinkDump::fromKernel(std::vector<Link>& links) {
    // Cleared first, so a failed call leaves the list empty.
    links.clear();
    const QLFileDescriptor sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!sock.isOpen()) return false;
    struct {
        struct nlmsghdr header;
        struct ifinfomsg link;
    } request;
    std::memset(&request, 0, sizeof request);
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.link.ifi_family = AF_UNSPEC;
    struct sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    if (::sendto(sock.get(), &request, sizeof request, 0, reinterpret_cast<const struct sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof request))
        return false;
    QLNetlinkLinkDump dump(request.header.nlmsg_seq);
    std::vector<char> buffer(32768);
    // A reply that read rejects ends the loop too, since it leaves the progress at Failed.
    while (dump.progress() == Progress::More) {
        struct sockaddr_nl from;
        struct iovec part = {buffer.data(), buffer.size()};
        struct msghdr message;
        std::memset(&message, 0, sizeof message);
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t received = ::recvmsg(sock.get(), &message, 0);
        if (received < 0 && errno == EINTR) continue;
        // Only the kernel's own replies, each whole.
        if (received <= 0 || (message.msg_flags & MSG_TRUNC) || from.nl_pid != 0) return false;
        dump.read(buffer.data(), static_cast<std::size_t>(received));
    }
    if (dump.progress() != Progress::Done) return false;
    links = dump.links();
    return true;
}

}  // namespace Quellora
