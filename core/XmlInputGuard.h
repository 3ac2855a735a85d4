// Screens the bytes of an XML document before libxml2 parses them. libxml2
// takes time growing with the square of the attribute count inside one start
// tag, before any callback could stop it, so a start tag with more than the
// allowed number of attributes is refused here. Document type declarations
// are refused too (the reader refuses them anyway, and their attribute
// defaults would add attributes no start tag shows). The markup is followed
// only in encodings whose markup characters can be told apart byte by byte or
// unit by unit: UTF-8 (ASCII), ISO-8859-n and UTF-16; documents in any other
// encoding are refused.
#ifndef QLCORE_XMLINPUTGUARD_H
#define QLCORE_XMLINPUTGUARD_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quellora {

class XmlInputGuard {
public:
    explicit XmlInputGuard(size_t maxAttributes);

    // Checks the next piece of the document, in order. False once the
    // document is refused; refusal() then says why.
    bool feed(const char* data, size_t length);
    // At the end of the document.
    bool finish();
    const std::string& refusal() const { return refusal_; }

private:
    enum class Width { Unknown, Byte, Utf16LE, Utf16BE };
    enum class State { Content, Open, Bang, Comment, CData, Instruction, StartTag, Value, EndTag };

    // The unit width from the first four bytes, as libxml2 detects it.
    void detect();
    // Checks the rest of a piece once the unit is known to be one byte.
    void feedBytes(const char* data, size_t i, size_t length);
    // Takes the moves between text, tags and values of a single-byte
    // document sixteen bytes at a time, from i until a byte that needs the
    // whole state machine, another state or the last sixteen bytes; answers
    // the position reached.
    size_t scanMarkup(const char* data, size_t i, size_t length);
    // Takes the 32 bytes at p (the byte after them is readable) at once
    // when they hold no quote and no markup but tags, and the state is one
    // of text, tags and values: answers whether it did. Their line ends are
    // left to the caller.
    bool takeQuietBlock(const char* p);
    // Moves i past the bytes of a single-byte document that leave the state
    // as it is; answers the new position.
    size_t skipQuiet(const char* data, size_t i, size_t length);
    void byte(unsigned char b);
    void unit(uint32_t u);
    void step(uint32_t u);
    void checkDeclaration();
    bool allowedEncoding(const std::string& name) const;
    void refuse(const std::string& reason);

    const size_t maxAttributes_;
    std::string refusal_;
    Width width_;
    std::string head_;  // the first bytes, until the width is known
    unsigned char pendingByte_;
    bool hasPendingByte_;
    State state_;
    uint64_t units_;
    uint64_t bomUnits_;
    uint64_t line_;
    size_t attributes_;
    uint32_t quote_;
    size_t run_;  // trailing '-', ']' or '?' seen in a comment, section or instruction
    std::string bang_;
    bool openAtStart_;
    bool inDeclaration_;
    std::string declaration_;
};

}  // namespace Quellora

#endif
