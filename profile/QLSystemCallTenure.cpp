/*
 * Represents one system call within a context and a span of ticks, with its number, arguments,
 * result and call stack. Encoding writes both base parts first and then the call's own values as
 * text, and decoding reads them in the same order.
 */
#include "QLProfile/QLSystemCallTenure.h"

#include <cstdio>
#include <cstdlib>
#include <ios>
#include <sstream>
#include <string>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {

const std::string kNumberKey("SysCallNum");
const std::string kArgumentsKey("Args");
const std::string kResultKey("Result");

}  // namespace

// The number starts at -1 because 0 can be a real system call number.
QLSystemCallTenure::QLSystemCallTenure() : number_(-1), result_(0) {}

QLSystemCallTenure::QLSystemCallTenure(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick,
                                       int number)
    : QLAbstractSystemCallTenure(context, beginTick, endTick), number_(number), result_(0) {}

QLSystemCallTenure::~QLSystemCallTenure() = default;

void QLSystemCallTenure::setNumber(int number) { number_ = number; }

int QLSystemCallTenure::number() const { return number_; }

void QLSystemCallTenure::setArguments(const std::vector<uint64_t>& arguments) { arguments_ = arguments; }

const std::vector<uint64_t>& QLSystemCallTenure::arguments() const { return arguments_; }

void QLSystemCallTenure::setResult(const uint64_t& result) { result_ = result; }

const uint64_t& QLSystemCallTenure::result() const { return result_; }

void QLSystemCallTenure::encodeWithArchiver(QLArchiver* archiver) const {
    QLContextTenure::encodeWithArchiver(archiver);
    QLCallStack::encodeWithArchiver(archiver);
    char text[256];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(number_));
    archiver->encodeCStringForKey(text, kNumberKey);
    std::ostringstream arguments;
    // Arguments 1 and 255 become "0x1 0xff " with a trailing space. std::hex does not write the
    // prefix, so it is added for each value.
    for (const uint64_t argument : arguments_) arguments << "0x" << std::hex << argument << " ";
    archiver->encodeStringForKey(arguments.str(), kArgumentsKey);
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(result_));
    archiver->encodeCStringForKey(text, kResultKey);
}

void QLSystemCallTenure::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLContextTenure::decodeWithUnarchiver(unarchiver);
    QLCallStack::decodeWithUnarchiver(unarchiver);
    std::string text;
    unarchiver->decodeStringForKey(kNumberKey, text);
    // Base 0 accepts decimal as well as 0x-prefixed text, and text without a number gives 0. The
    // cast keeps the low 32 bits, so 4294967295 is read as -1.
    number_ = static_cast<int>(static_cast<int32_t>(std::strtoll(text.c_str(), nullptr, 0)));
    unarchiver->decodeStringForKey(kArgumentsKey, text);
    std::vector<uint64_t> arguments;
    QLCallStack::parseNumberList(text, arguments);
    // The values are appended, so decoding expects a tenure that has no arguments yet.
    arguments_.insert(arguments_.end(), arguments.begin(), arguments.end());
    unarchiver->decodeStringForKey(kResultKey, text);
    result_ = std::strtoull(text.c_str(), nullptr, 0);
}

std::ostream& operator<<(std::ostream& os, const QLSystemCallTenure& tenure) {
    tenure.getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLSystemCallTenure>& tenure) {
    if (tenure) tenure->getDescription(os);
    return os;
}

}  // namespace Quellora
