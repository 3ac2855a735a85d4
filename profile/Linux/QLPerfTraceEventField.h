// One field of a kernel tracepoint's raw record as its format file declares
// it: the declared name (array suffix included) and type, where the field
// lies in the record and how wide it is, and whether it holds a signed number.
#ifndef QLPROFILE_QLPERFTRACEEVENTFIELD_H
#define QLPROFILE_QLPERFTRACEEVENTFIELD_H

#include <cstdint>
#include <ostream>
#include <string>

namespace Quellora {

class QLPerfTraceEventField {
public:
    QLPerfTraceEventField(const std::string& name, const std::string& type, uint64_t offset, uint64_t size,
                          bool isSigned);
    virtual ~QLPerfTraceEventField();
    QLPerfTraceEventField(const QLPerfTraceEventField&) = default;
    QLPerfTraceEventField& operator=(const QLPerfTraceEventField&) = default;

    const std::string& name() const { return name_; }
    const std::string& type() const { return type_; }
    uint64_t offset() const { return offset_; }
    uint64_t size() const { return size_; }
    bool isSigned() const { return isSigned_; }

    // "name:N type:T offset:0xO length:S signed:0|1", no line end; the
    // stream is left in decimal mode.
    void getDescription(std::ostream& os) const;

private:
    std::string name_;
    std::string type_;
    uint64_t offset_;
    uint64_t size_;
    bool isSigned_;
};

std::ostream& operator<<(std::ostream& os, const QLPerfTraceEventField& field);

}  // namespace Quellora

#endif
