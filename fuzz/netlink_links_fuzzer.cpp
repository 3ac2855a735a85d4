// Fuzz target: the reader of the kernel's link-table dump, over one received
// buffer of replies. Whatever it accepts lies inside the buffer (each link
// took a message, an interface record and a name attribute of its own, and
// its address an attribute), names carry no NUL, the links written back as
// the kernel writes them read to the same links, and a settled dump reads
// nothing more.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "QLCore/Internal/QLNetlinkLinkDump.h"
#include "FuzzCheck.h"

namespace {

using Quellora::QLNetlinkLinkDump;

constexpr char kCheckSubject[] = "netlink link dump";
// The sequence number of the seeds' request.
constexpr uint32_t kSequence = 1;

void append(std::string& bytes, const void* data, std::size_t size) {
    bytes.append(static_cast<const char*>(data), size);
}

void appendAttribute(std::string& bytes, uint16_t type, const std::string& value) {
    const uint16_t header[2] = {static_cast<uint16_t>(4 + value.size()), type};
    append(bytes, header, sizeof header);
    bytes += value;
    bytes.resize(RTA_ALIGN(bytes.size()), '\0');
}

void appendMessage(std::string& bytes, uint16_t type, const std::string& body) {
    struct nlmsghdr header;
    std::memset(&header, 0, sizeof header);
    header.nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + body.size());
    header.nlmsg_type = type;
    header.nlmsg_flags = NLM_F_MULTI;
    header.nlmsg_seq = kSequence;
    append(bytes, &header, sizeof header);
    bytes += body;
    bytes.resize(NLMSG_ALIGN(bytes.size()), '\0');
}

// The links as the kernel would send them, with the end of the dump.
std::string written(const std::vector<QLNetlinkLinkDump::Link>& links) {
    std::string bytes;
    for (const QLNetlinkLinkDump::Link& link : links) {
        struct ifinfomsg record;
        std::memset(&record, 0, sizeof record);
        record.ifi_flags = link.flags;
        std::string body;
        append(body, &record, sizeof record);
        appendAttribute(body, IFLA_IFNAME, link.name + '\0');
        if (!link.hardwareAddress.empty()) appendAttribute(body, IFLA_ADDRESS, link.hardwareAddress);
        appendMessage(bytes, RTM_NEWLINK, body);
    }
    appendMessage(bytes, NLMSG_DONE, std::string(4, '\0'));
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QLNetlinkLinkDump dump(kSequence);
    const QLNetlinkLinkDump::Progress progress = dump.read(data, size);
    CHECK(progress == dump.progress(), "progress answered and kept differ");
    if (progress == QLNetlinkLinkDump::Progress::Failed) return 0;
    std::size_t least = 0;
    for (const QLNetlinkLinkDump::Link& link : dump.links()) {
        CHECK(link.name.find('\0') == std::string::npos, "NUL inside a name");
        least += NLMSG_HDRLEN + sizeof(struct ifinfomsg) + 4 + link.name.size() + 1;
        if (!link.hardwareAddress.empty()) least += 4 + link.hardwareAddress.size();
    }
    CHECK(least <= size, "links take more bytes than the buffer holds");
    if (progress == QLNetlinkLinkDump::Progress::Done) {
        const uint8_t again[NLMSG_HDRLEN] = {};
        CHECK(dump.read(again, sizeof again) == QLNetlinkLinkDump::Progress::Done, "a done dump read more");
    }
    // Attributes left unread and padding aside, the links are all there is.
    const std::string bytes = written(dump.links());
    QLNetlinkLinkDump reread(kSequence);
    CHECK(reread.read(bytes.data(), bytes.size()) == QLNetlinkLinkDump::Progress::Done, "written links do not read");
    CHECK(reread.links() == dump.links(), "written links read to others");
    return 0;
}
