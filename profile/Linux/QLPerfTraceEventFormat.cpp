/*
 * Turns the text of a tracepoint's format file into a field table, then uses that table to read
 * values out of raw records. Both constructors end in parse, which splits the text into lines,
 * sorts them by the word before the first colon and hands field lines to a small scanner; a bad
 * field line throws, so no half-parsed object is left. Readers first find a field's index by name
 * or pattern, then pass it with a record to a read method. Each read goes through
 * _checkFieldAtIndex before it touches the record's bytes.
 */
#include "Linux/QLPerfTraceEventFormat.h"

#include <fcntl.h>

#include <limits>
#include <regex>

#include "QLCore/Internal/QLFileDescriptor.h"
#include "QLCore/QLDataExtractor.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"

namespace Quellora {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The ID line's number as the C library's unsigned conversion in base 10
// reads it: leading white space, an optional sign, the digits up to the
// first other character; no digits give 0 and too many saturate.
uint64_t parseId(std::string_view text) {
    // A minus sign wraps as the C conversion does: "-1" gives all bits set.
    std::size_t at = 0;
    while (at < text.size() && isSpace(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    uint64_t value = 0;
    bool saturated = false;
    for (; at < text.size() && isDigit(text[at]); ++at) {
        const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
        // Tested before multiplying, so the product cannot overflow. With value
        // 1844674407370955161 a digit 5 still fits, giving the 64-bit maximum, while a digit 6
        // saturates. The flag stays set, whatever digits follow.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) saturated = true;
        if (!saturated) value = value * 10 + digit;
    }
    if (saturated) return std::numeric_limits<uint64_t>::max();
    return negative ? 0 - value : value;
}

// A cursor over one field line with the steps of its scan pattern: a white
// space step matches any run of white space (none included), a literal must
// match exactly, a number needs at least one digit.
class FieldScanner {
public:
    explicit FieldScanner(std::string_view line) : text_(line) {}

    void space() {
        while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
    }
    bool literal(std::string_view word) {
        // A mismatch leaves the cursor where it was, which lets parseField try an optional part.
        // The cursor never passes the end, so substr cannot throw.
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    // One or more characters up to the next ';', at most `limit` of them.
    bool upToSemicolon(std::size_t limit, std::string_view& taken) {
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] != ';') ++at_;
        // The semicolon itself is not consumed; the caller matches it next, and that is what
        // rejects a line that ran out without one.
        if (at_ == start || at_ - start > limit) return false;
        taken = text_.substr(start, at_ - start);
        return true;
    }
    // An unsigned 32-bit decimal number after optional white space and '+'.
    bool unsigned32(uint32_t& value) {
        space();
        if (at_ < text_.size() && text_[at_] == '+') ++at_;
        uint64_t parsed = 0;
        const std::size_t start = at_;
        for (; at_ < text_.size() && isDigit(text_[at_]); ++at_) {
            parsed = parsed * 10 + static_cast<uint64_t>(text_[at_] - '0');
            // Checked at each digit, so the 64-bit total stays far below overflow however long the
            // number is.
            if (parsed > std::numeric_limits<uint32_t>::max()) return false;
        }
        if (at_ == start) return false;
        value = static_cast<uint32_t>(parsed);
        return true;
    }
    // A signed decimal number, of which only whether it is non-zero counts.
    bool nonZero(bool& value) {
        space();
        if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
        const std::size_t start = at_;
        bool any = false;
        // No value is built up, so the digits may be of any length: "-1" and "10" give true, "00"
        // gives false.
        for (; at_ < text_.size() && isDigit(text_[at_]); ++at_) any = any || text_[at_] != '0';
        if (at_ == start) return false;
        value = any;
        return true;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

std::string readFormatFile(const std::string& path) {
    QLFileDescriptor file = QLFileDescriptor::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (!file.isOpen()) QL_THROW("failed to open event format at " << path);
    // The kernel reports a size of 0 for these files: read to the end.
    std::string contents;
    char buffer[8192];
    for (;;) {
        std::size_t got = 0;
        const bool ok = readFully(file.get(), buffer, sizeof buffer, got);
        contents.append(buffer, got);
        // Checked after each block, so memory use stays within one buffer of the limit even for a
        // file that never ends.
        if (contents.size() > QLPerfTraceEventFormat::kMaxFileSize)
            QL_THROW("event format at " << path << " is larger than " << QLPerfTraceEventFormat::kMaxFileSize
                                        << " bytes");
        if (!ok) QL_THROW("failed to read event format at " << path);
        // A block that is not full marks the end of the file; a file of exactly 8192 bytes takes a
        // second round that adds nothing.
        if (got < sizeof buffer) break;
    }
    return contents;
}

}  // namespace

QLPerfTraceEventFormat::QLPerfTraceEventFormat(const std::string& path)
    : path_(path), id_(std::numeric_limits<uint64_t>::max()) {
    parse(readFormatFile(path));
}

QLPerfTraceEventFormat::QLPerfTraceEventFormat(const std::string& path, std::string_view contents)
    : path_(path), id_(std::numeric_limits<uint64_t>::max()) {
    parse(contents);
}

QLPerfTraceEventFormat::~QLPerfTraceEventFormat() = default;

void QLPerfTraceEventFormat::parse(std::string_view contents) {
    std::size_t lineNumber = 0;
    std::size_t at = 0;
    while (at < contents.size()) {
        const std::size_t end = contents.find('\n', at);
        const std::string_view line =
            contents.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // Moved on before the line is looked at, so skipping a line cannot stall the loop; a last
        // line without a line end is still parsed.
        at = end == std::string_view::npos ? contents.size() : end + 1;
        ++lineNumber;

        // Only the first colon splits the line. The key of "\tfield:char name[16];" is just
        // "\tfield", so a field called name is not taken for the name line, and colons inside the
        // print format stay in its value. Lines whose key matches nothing, such as "format:", are
        // passed over, and a repeated name, ID or print format replaces the earlier one.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, colon);
        const std::string_view value = line.substr(colon + 1);
        if (key.find("name") != std::string_view::npos) {
            name_ = std::string(trimmed(value));
        } else if (key.find("ID") != std::string_view::npos) {
            id_ = parseId(value);
        } else if (key.find("field") != std::string_view::npos) {
            parseField(line, lineNumber);
        } else if (key.find("print fmt") != std::string_view::npos) {
            printFormat_ = std::string(trimmed(value));
        }
    }
}

void QLPerfTraceEventFormat::failField(std::size_t lineNumber) const {
    QL_THROW("failed to parse field at line " << lineNumber << " in " << path_);
}

// Scans declaration, offset and size in that fixed order and appends one field; the vector's order
// is what the field indexes refer to. For "field:unsigned long args[6]; offset:16; size:48;
// signed:0;" it stores the name "args[6]", type "unsigned long", offset 16, size 48 and unsigned.
void QLPerfTraceEventFormat::parseField(std::string_view line, std::size_t lineNumber) {
    // The line is scanned as a C string: a NUL byte ends it.
    const std::size_t nul = line.find('\0');
    if (nul != std::string_view::npos) line = line.substr(0, nul);

    FieldScanner scan(line);
    std::string_view declaration;
    uint32_t offset = 0;
    uint32_t size = 0;
    scan.space();
    if (!scan.literal("field:") || !scan.upToSemicolon(kMaxDeclarationLength, declaration) || !scan.literal(";"))
        failField(lineNumber);
    scan.space();
    if (!scan.literal("offset:") || !scan.unsigned32(offset) || !scan.literal(";")) failField(lineNumber);
    scan.space();
    if (!scan.literal("size:") || !scan.unsigned32(size)) failField(lineNumber);
    // Older kernels write no signed attribute: the field is then unsigned.
    bool isSigned = false;
    // From here on nothing fails the line: a missing or malformed signed part just leaves the
    // field unsigned.
    if (scan.literal(";")) {
        scan.space();
        if (!scan.literal("signed:") || !scan.nonZero(isSigned)) isSigned = false;
    }

    // The name is the declaration's last word, array suffix included.
    const std::size_t split = declaration.find_last_of(" \t");
    // A declaration of a single word cannot give both a type and a name, so it is refused.
    if (split == std::string_view::npos) failField(lineNumber);
    fields_.emplace_back(std::string(trimmed(declaration.substr(split))),
                         std::string(trimmed(declaration.substr(0, split))), offset, size, isSigned);
}

// The array suffix is part of the name, so "args" does not find "args[6]"; indexOfFieldRegex can,
// with a pattern that allows for the suffix.
int32_t QLPerfTraceEventFormat::indexOfField(const std::string& name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].name() == name) return static_cast<int32_t>(i);
    return -1;
}

int32_t QLPerfTraceEventFormat::indexOfFieldRegex(const std::string& pattern) const {
    // Compiled anew on each call, so callers with many records should keep the index rather than
    // look it up per record.
    const std::regex expression(pattern);
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (std::regex_match(fields_[i].name(), expression)) return static_cast<int32_t>(i);
    return -1;
}

bool QLPerfTraceEventFormat::_checkFieldAtIndex(int32_t index, const void*, uint64_t size) const {
    // The negative test comes first because the cast would turn -1 into a huge unsigned index.
    if (index < 0 || static_cast<std::size_t>(index) >= fields_.size()) {
        QL_LOG_ERROR("field index " << index << " of out range");
        return false;
    }
    const QLPerfTraceEventField& field = fields_[static_cast<std::size_t>(index)];
    // The offset and size come from the format file and the record from elsewhere, so the two are
    // compared for each record; a truncated record is refused here.
    if (!QLDataExtractor::validRange(field.offset(), field.size(), size)) {
        QL_LOG_ERROR("field contents out of data range for " << field);
        return false;
    }
    return true;
}

bool QLPerfTraceEventFormat::readStringField(int32_t index, const void* data, uint64_t size, std::string& value) const {
    if (!_checkFieldAtIndex(index, data, size)) return false;
    const QLPerfTraceEventField& field = fields_[static_cast<std::size_t>(index)];
    QLDataExtractor record(data, static_cast<std::size_t>(size));
    record.seek(field.offset());
    const std::string_view bytes = record.getBytes(field.size());
    // A field without a NUL gives npos, which min cuts to the field's full width. A 16-byte field
    // holding "bash" and NULs gives four characters.
    value.assign(bytes.data(), std::min(bytes.find('\0'), bytes.size()));
    return true;
}

bool QLPerfTraceEventFormat::_readIntegerBits(int32_t index, const void* data, uint64_t size, uint64_t& bits) const {
    if (!_checkFieldAtIndex(index, data, size)) return false;
    const QLPerfTraceEventField& field = fields_[static_cast<std::size_t>(index)];
    const uint64_t width = field.size();
    // Wider fields, such as whole arrays, are refused rather than cut down to one element.
    if (width != 1 && width != 2 && width != 4 && width != 8) {
        QL_LOG_ERROR("unsupported integer field length: " << width << " in " << field);
        return false;
    }
    QLDataExtractor record(data, static_cast<std::size_t>(size));
    record.seek(field.offset());
    bits = record.getUnsigned(static_cast<std::size_t>(width));
    if (field.isSigned() && width < 8) {
        // Copies the sign bit into the bits above the field. For a 2-byte 0xFFFE the sign bit is
        // 0x8000 and the mask 0xFFFFFFFFFFFF0000, giving 64 bits that read as -2. Eight-byte
        // values need no extension.
        const uint64_t signBit = uint64_t(1) << (width * 8 - 1);
        if (bits & signBit) bits |= ~((signBit << 1) - 1);
    }
    return true;
}

void QLPerfTraceEventFormat::getDescription(std::ostream& os) const {
    os << "path:" << path_ << " name:" << name_ << " - id:" << id_ << "\n";
    for (const QLPerfTraceEventField& field : fields_) os << "\t" << field << "\n";
    os << "\tprint fmt:" << printFormat_ << "\n";
}

std::ostream& operator<<(std::ostream& os, const QLPerfTraceEventFormat& format) {
    format.getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLPerfTraceEventFormat>& format) {
    if (format) format->getDescription(os);
    return os;
}

}  // namespace Quellora
