// A kernel tracepoint's "format" file, parsed: the tracepoint's name, its
// numeric id, the fields of its raw record in declaration order and its print
// format; with the lookups of a field by name or pattern and the bounds-checked
// reads of a field out of one raw record. Immutable once built, so any number
// of threads may read it at once.
#ifndef QLPROFILE_QLPERFTRACEEVENTFORMAT_H
#define QLPROFILE_QLPERFTRACEEVENTFORMAT_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Linux/QLPerfTraceEventField.h"

namespace Quellora {

class QLPerfTraceEventFormat {
public:
    // Longest field declaration taken (the text between "field:" and ";");
    // a longer one fails the parse.
    static constexpr std::size_t kMaxDeclarationLength = 255;
    // Largest format file read; the kernel's are a few kilobytes.
    static constexpr std::size_t kMaxFileSize = 1u << 22;

    // Reads and parses the file; throws QLException when it cannot be read
    // or holds a field line of another shape.
    explicit QLPerfTraceEventFormat(const std::string& path);
    // Parses `contents` as if read from `path` (for text already in memory).
    QLPerfTraceEventFormat(const std::string& path, std::string_view contents);
    virtual ~QLPerfTraceEventFormat();

    const std::string& path() const { return path_; }
    const std::string& name() const { return name_; }
    // All bits set when the file has no ID line.
    uint64_t id() const { return id_; }
    const std::vector<QLPerfTraceEventField>& fields() const { return fields_; }
    const std::string& printFormat() const { return printFormat_; }

    // Index of the first field named exactly `name`, or -1.
    int32_t indexOfField(const std::string& name) const;
    // Index of the first field whose whole name matches the pattern
    // (ECMAScript syntax), or -1; a malformed pattern throws std::regex_error.
    int32_t indexOfFieldRegex(const std::string& pattern) const;

    // Whether the field exists and lies wholly inside the record of `size`
    // bytes; logs an ERROR why not.
    bool _checkFieldAtIndex(int32_t index, const void* data, uint64_t size) const;
    // The field's bytes up to its first NUL; `value` is untouched on false.
    bool readStringField(int32_t index, const void* data, uint64_t size, std::string& value) const;
    // A 1-, 2-, 4- or 8-byte integer field in the machine's byte order (may
    // be unaligned), sign- or zero-extended by its signed flag and converted
    // to T; `value` is untouched on false.
    template <typename T>
    bool readIntegerField(int32_t index, const void* data, uint64_t size, T& value) const {
        uint64_t bits = 0;
        if (!_readIntegerBits(index, data, size, bits)) return false;
        value = static_cast<T>(bits);
        return true;
    }

    // "path:P name:N - id:I", a line end, one tab-led line per field and a
    // tab-led "print fmt:" line.
    void getDescription(std::ostream& os) const;

private:
    void parse(std::string_view contents);
    void parseField(std::string_view line, std::size_t lineNumber);
    [[noreturn]] void failField(std::size_t lineNumber) const;
    // The field's value as 64 bits, already extended by its signed flag.
    bool _readIntegerBits(int32_t index, const void* data, uint64_t size, uint64_t& bits) const;

    std::string path_;
    std::string name_;
    uint64_t id_;
    std::vector<QLPerfTraceEventField> fields_;
    std::string printFormat_;
};

std::ostream& operator<<(std::ostream& os, const QLPerfTraceEventFormat& format);
// Nothing for an empty pointer.
std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLPerfTraceEventFormat>& format);

}  // namespace Quellora

#endif
