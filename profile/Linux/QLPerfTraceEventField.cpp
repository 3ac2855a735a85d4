/*
 * Holds one tracepoint field's values as given at construction and prints them; the stream
 * operator goes through getDescription, so both forms give the same text.
 */
#include "Linux/QLPerfTraceEventField.h"

#include <ios>

namespace Quellora {

QLPerfTraceEventField::QLPerfTraceEventField(const std::string& name, const std::string& type, uint64_t offset,
                                             uint64_t size, bool isSigned)
    : name_(name), type_(type), offset_(offset), size_(size), isSigned_(isSigned) {}

QLPerfTraceEventField::~QLPerfTraceEventField() = default;

void QLPerfTraceEventField::getDescription(std::ostream& os) const {
    // Only the offset is printed in hex, so 16 comes out as 0x10; std::dec must follow it or the
    // length would be hex too.
    os << "name:" << name_ << " type:" << type_ << " offset:0x" << std::hex << offset_ << std::dec
       << " length:" << size_ << " signed:" << (isSigned_ ? 1 : 0);
}

std::ostream& operator<<(std::ostream& os, const QLPerfTraceEventField& field) {
    field.getDescription(os);
    return os;
}

}  // namespace Quellora
