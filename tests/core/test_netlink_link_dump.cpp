// The reader of the kernel's link-table dump: a real dump, read from bytes
// this test receives itself, gives the links the socket path gives and the
// ones /sys/class/net shows; cut or overlong messages and attributes, error
// replies and replies to another request fail the dump.
#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Files.h"
#include "QLCore/Internal/QLFileDescriptor.h"
#include "QLCore/Internal/QLNetlinkLinkDump.h"

using namespace Quellora;
using Link = QLNetlinkLinkDump::Link;
using Progress = QLNetlinkLinkDump::Progress;

namespace {

// The kernel copies the request's sequence number into its replies, and the reader takes only
// messages that carry the number it was made with.
constexpr uint32_t kSequence = 7;

// The received buffers of one link-table dump, as the kernel sent them.
std::vector<std::string> kernelReplies() {
    // An empty result means failure, and the callers assert against it. A receive error also
    // discards the buffers gathered so far, so a partial dump is never returned.
    std::vector<std::string> replies;
    const QLFileDescriptor sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!sock.isOpen()) return replies;
    struct {
        struct nlmsghdr header;
        struct ifinfomsg link;
    } request;
    // Clearing the whole request also zeroes the fields not set below, among them the port id and
    // the interface index.
    std::memset(&request, 0, sizeof request);
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = kSequence;
    request.link.ifi_family = AF_UNSPEC;
    if (::send(sock.get(), &request, sizeof request, 0) != static_cast<ssize_t>(sizeof request)) return replies;
    // The reader under test tells where the dump ends.
    QLNetlinkLinkDump dump(kSequence);
    // Each recv takes one datagram, and a part that does not fit the buffer would be lost, which
    // would cut the last message in it.
    std::vector<char> buffer(32768);
    // The loop has to stop at the end of the dump, as another recv would then wait for data that
    // never comes. A reader that fails also ends it, and the buffers so far are returned.
    while (dump.progress() == Progress::More) {
        const ssize_t received = ::recv(sock.get(), buffer.data(), buffer.size(), 0);
        if (received < 0 && errno == EINTR) continue;
        if (received <= 0) return {};
        replies.emplace_back(buffer.data(), static_cast<std::size_t>(received));
        dump.read(buffer.data(), static_cast<std::size_t>(received));
    }
    return replies;
}

// What /sys/class/net tells of each link: the flags the kernel keeps set by
// configuration (the dump adds the running state), and the hardware address
// as text.
struct SysfsLink {
    uint32_t flags;
    std::string address;
};

constexpr uint32_t kConfiguredFlags =
    IFF_UP | IFF_BROADCAST | IFF_LOOPBACK | IFF_POINTOPOINT | IFF_NOARP | IFF_MULTICAST;

std::map<std::string, SysfsLink> sysfsLinks() {
    std::map<std::string, SysfsLink> links;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
        const std::string dir = entry.path().string();
        // The directory can hold plain files such as bonding_masters beside the links; those have
        // no flags below them.
        if (!std::filesystem::exists(dir + "/flags")) continue;
        std::string address = qltest::readFile(dir + "/address");
        while (!address.empty() && address.back() == '\n') address.pop_back();
        // The flags file holds hexadecimal text with a 0x prefix, which base 16 accepts. For
        // example 0x1103 becomes 0x1003 here, as the promiscuous bit 0x100 is not in the mask.
        links[entry.path().filename().string()] = {
            static_cast<uint32_t>(std::stoul(qltest::readFile(dir + "/flags"), nullptr, 16)) & kConfiguredFlags,
            address};
    }
    return links;
}

std::string addressText(const std::string& bytes) {
    std::string text;
    // Reading the bytes as unsigned keeps 0xfe from being sign-extended and printed as fffffffe.
    // Four characters hold a colon, two digits and the terminating null. The bytes 02 00 01 give
    // "02:00:01", and no bytes give "", as for a link without an address.
    for (unsigned char byte : bytes) {
        char part[4];
        std::snprintf(part, sizeof part, "%s%02x", text.empty() ? "" : ":", byte);
        text += part;
    }
    return text;
}

// These helpers copy in host byte order, as netlink headers use it, and need no alignment. They do
// not grow the string, so the value must fit between `at` and its end.
void putU16(std::string& bytes, std::size_t at, uint16_t value) { std::memcpy(&bytes[at], &value, sizeof value); }
void putU32(std::string& bytes, std::size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, sizeof value); }
uint32_t getU32(const std::string& bytes, std::size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, &bytes[at], sizeof value);
    return value;
}

// One netlink message of `type` with `body`, padded to 4 bytes unless
// `padded` is false.
std::string message(uint16_t type, const std::string& body, uint32_t sequence = kSequence, bool padded = true) {
    std::string bytes(NLMSG_HDRLEN, '\0');
    // The length field counts header and body but not the padding: a body of 5 bytes gives length
    // 21 in a string of 24 bytes. The flags at offset 6 and the port id at 12 stay zero.
    putU32(bytes, 0, static_cast<uint32_t>(NLMSG_HDRLEN + body.size()));
    putU16(bytes, 4, type);
    putU32(bytes, 8, sequence);
    bytes += body;
    if (padded) bytes.resize(NLMSG_ALIGN(bytes.size()), '\0');
    return bytes;
}

std::string attribute(uint16_t type, const std::string& value, bool padded = true) {
    std::string bytes(4, '\0');
    // As with messages, the length leaves out the padding: "eth9" with its null gives length 9 in
    // 12 bytes. Without padding an attribute can only stand last in its message.
    putU16(bytes, 0, static_cast<uint16_t>(4 + value.size()));
    putU16(bytes, 2, type);
    bytes += value;
    if (padded) bytes.resize(RTA_ALIGN(bytes.size()), '\0');
    return bytes;
}

std::string linkBody(uint32_t flags, const std::string& attributes) {
    std::string record(sizeof(struct ifinfomsg), '\0');
    // Offset 8 is ifi_flags, behind the family, a pad byte, the device type and the interface
    // index. Those stay zero.
    putU32(record, 8, flags);
    return record + attributes;
}

// The end message carries a four-byte status, zero here for a dump that succeeded.
const std::string kDone = message(NLMSG_DONE, std::string(4, '\0'));

}  // namespace

TEST(NetlinkLinkDump, RealDumpGivesTheSocketPathsAndSysfsLinks) {
    const std::vector<std::string> replies = kernelReplies();
    ASSERT_FALSE(replies.empty()) << "no link dump from a NETLINK_ROUTE socket";
    QLNetlinkLinkDump dump(kSequence);
    // The kernel may spread one dump over several buffers, so a single reader takes them all in
    // order and keeps the links found so far.
    for (const std::string& reply : replies) dump.read(reply.data(), reply.size());
    ASSERT_EQ(dump.progress(), Progress::Done);
    std::vector<Link> fromSocket;
    // This is a second dump, taken later than the first, and sysfs is read later still. The
    // comparisons need the machine's links to stay unchanged meanwhile.
    ASSERT_TRUE(QLNetlinkLinkDump::fromKernel(fromSocket));
    EXPECT_EQ(dump.links(), fromSocket);
    const std::map<std::string, SysfsLink> sysfs = sysfsLinks();
    // With equal counts and unique interface names, finding each dumped link in sysfs proves that
    // neither side has a link the other lacks.
    ASSERT_EQ(dump.links().size(), sysfs.size());
    for (const Link& link : dump.links()) {
        const auto found = sysfs.find(link.name);
        ASSERT_NE(found, sysfs.end()) << link.name;
        EXPECT_EQ(link.flags & kConfiguredFlags, found->second.flags) << link.name;
        EXPECT_EQ(addressText(link.hardwareAddress), found->second.address) << link.name;
    }
}

TEST(NetlinkLinkDump, BrokenReplies) {
    const std::vector<std::string> replies = kernelReplies();
    ASSERT_FALSE(replies.empty()) << "no link dump from a NETLINK_ROUTE socket";
    // The first real message: a link (the loopback comes first).
    const std::string& real = replies.front();
    // The edits below reach into the first attribute's header, so the reply must hold the 16-byte
    // message header, the 16-byte interface record and 4 bytes more.
    ASSERT_GE(real.size(), NLMSG_HDRLEN + sizeof(struct ifinfomsg) + 4);
    ASSERT_EQ(getU32(real, 4) & 0xffff, RTM_NEWLINK);
    // The padding is kept, so that a message appended to this one starts on a 4-byte boundary.
    const std::string first = real.substr(0, NLMSG_ALIGN(getU32(real, 0)));
    QLNetlinkLinkDump whole(kSequence);
    ASSERT_EQ(whole.read(real.data(), real.size()), replies.size() == 1 ? Progress::Done : Progress::More);
    ASSERT_FALSE(whole.links().empty());
    const std::size_t firstAttribute = NLMSG_HDRLEN + sizeof(struct ifinfomsg);
    // The explicit length 5 keeps the terminating null in the value; the reader refuses a name
    // without one.
    const std::string named = attribute(IFLA_IFNAME, std::string("eth9\0", 5));
    std::string error(sizeof(struct nlmsgerr), '\0');
    // The error code is the first field of the record and is a negated errno value.
    putU32(error, 0, static_cast<uint32_t>(-EPERM));

    struct Case {
        const char* what;
        std::string bytes;
        Progress expected;
        std::vector<Link> links;
    };
    // Overwrites one field of the real message, 32 bits wide for message length and sequence, 16
    // for an attribute's length. The end message behind it makes a reader that merely skipped the
    // damage report Done instead of Failed.
    auto edited = [&](std::size_t at, uint32_t value, bool wide) {
        std::string bytes = first;
        if (wide)
            putU32(bytes, at, value);
        else
            putU16(bytes, at, static_cast<uint16_t>(value));
        return bytes + kDone;
    };
    // The damaged lengths miss their limits narrowly. If the first message has 1340 bytes, the cut
    // one has 1339, and the overlong one claims 1364 where 1360 are present. An attribute given
    // the whole message's length starts at offset 32 and so runs 32 bytes past the end. A length
    // of 15 is below the 16-byte message header, 3 below the 4-byte attribute header, and a
    // 12-byte record below the 16 needed. An empty read changes nothing, so it leaves the reader
    // at More.
    const Case cases[] = {
        {"a link then the end",
         message(RTM_NEWLINK, linkBody(IFF_UP, named + attribute(IFLA_ADDRESS, std::string("\x02\0\0\0\0\x01", 6)))) +
             kDone,
         Progress::Done,
         {{"eth9", IFF_UP, std::string("\x02\0\0\0\0\x01", 6)}}},
        {"a link unpadded at the reply's end",
         message(RTM_NEWLINK, linkBody(0, attribute(IFLA_IFNAME, std::string("x\0", 2), false)), kSequence, false),
         Progress::More,
         {{"x", 0, ""}}},
        {"the real message then the end", first + kDone, Progress::Done, {whole.links().front()}},
        {"the real message cut short", first.substr(0, getU32(first, 0) - 1), Progress::Failed, {}},
        {"the real message longer than the reply",
         edited(0, static_cast<uint32_t>(first.size() + kDone.size() + 4), true),
         Progress::Failed,
         {}},
        {"a message shorter than its header", edited(0, NLMSG_HDRLEN - 1, true), Progress::Failed, {}},
        {"an attribute past its message", edited(firstAttribute, getU32(first, 0), false), Progress::Failed, {}},
        {"an attribute shorter than its header", edited(firstAttribute, 3, false), Progress::Failed, {}},
        {"an interface record cut short", message(RTM_NEWLINK, std::string(12, '\0')) + kDone, Progress::Failed, {}},
        {"a link without a name",
         message(RTM_NEWLINK, linkBody(0, attribute(IFLA_ADDRESS, "ab"))) + kDone,
         Progress::Failed,
         {}},
        {"a name without its end",
         message(RTM_NEWLINK, linkBody(0, attribute(IFLA_IFNAME, "eth9"))) + kDone,
         Progress::Failed,
         {}},
        {"an error reply", message(NLMSG_ERROR, error + first.substr(0, NLMSG_HDRLEN)), Progress::Failed, {}},
        {"a reply to another request", edited(8, kSequence + 1, true), Progress::Failed, {}},
        {"a header cut short", first.substr(0, NLMSG_HDRLEN - 2), Progress::Failed, {}},
        {"nothing", "", Progress::More, {}},
    };
    for (const Case& c : cases) {
        QLNetlinkLinkDump dump(kSequence);
        EXPECT_EQ(dump.read(c.bytes.data(), c.bytes.size()), c.expected) << c.what;
        // What a failed reader holds in its links is not specified here, so the table's empty
        // lists for those cases are not compared.
        if (c.expected != Progress::Failed) {
            EXPECT_EQ(dump.links(), c.links) << c.what;
        }
        // Settled either way: nothing more is read.
        if (c.expected != Progress::More) {
            // An end message is the input that could turn Failed into Done, so it is the one to
            // try on a settled reader.
            EXPECT_EQ(dump.read(kDone.data(), kDone.size()), c.expected) << c.what;
        }
    }
}
