// Byte blob: owned or borrowed bytes with a lower-case hexadecimal text form,
// the system's base64 text form and an archived form (Length, Bytes). A blob
// that borrows bytes may hold whatever keeps them alive (a file mapping, say);
// that holder is not archived.
#ifndef QLCORE_QLDATA_H
#define QLCORE_QLDATA_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLArray.h"
#include "QLCore/QLUnarchivable.h"

namespace Quellora {

class QLCORE_EXPORT QLData : public QLArchivable, public QLUnarchivable {
public:
    QLData();
    // size zero bytes, owned.
    explicit QLData(uint64_t size);
    // With copy, owns a copy of the bytes; without, wraps the caller's bytes,
    // which must stay alive as long as the blob.
    QLData(const void* bytes, uint64_t size, bool copy);
    // Wraps the caller's bytes without copying them and holds keepAlive,
    // which keeps them valid, for as long as the blob or a copy of it lives.
    QLData(const void* bytes, uint64_t size, const boost::shared_ptr<const void>& keepAlive);
    // A copy always owns its bytes.
    QLData(const QLData& other) = default;
    QLData& operator=(const QLData& other) = default;
    ~QLData() override;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    virtual uint64_t size() const;
    // Keeps the contents; throws on a wrapping blob.
    virtual void setSize(uint64_t size);
    // Copies min(length, size) bytes out and returns that count.
    virtual uint64_t getBytes(void* destination, uint64_t length) const;
    // Copies min(length, size) bytes over the start of the blob.
    virtual void setBytes(const void* source, uint64_t length);
    virtual const unsigned char* bytes() const;
    virtual unsigned char* mutableBytes();
    virtual void getHexString(std::string& out) const;
    // Standard alphabet with padding; a CR LF follows the first four
    // characters and then every 76 characters.
    virtual void getBase64EncodedBytes(std::string& out) const;
    // Replaces the contents with the decoded text; line breaks, blanks and
    // tabs are passed over. Throws on a wrapping blob.
    virtual void setBase64EncodedBytes(const std::string& text);
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    // What keeps borrowed bytes alive; empty unless one was given.
    const boost::shared_ptr<const void>& keepAlive() const { return keepAlive_; }

    // Stands for absent byte data.
    static const boost::shared_ptr<QLData> EMPTY_DATA_PTR;

private:
    QLArray<unsigned char> array_;
    boost::shared_ptr<const void> keepAlive_;
};

}  // namespace Quellora

#endif
