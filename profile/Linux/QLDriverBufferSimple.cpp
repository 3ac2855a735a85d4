/*
 * Gathers successive reads of a driver's buffer in a single temporary file. open() creates it,
 * each read() appends whole words, and getFile() ends the writing and gives the path. After
 * getFile() a further read() throws, and close() deletes the file, so its contents must be used
 * before that.
 */
#include "QLProfile/QLDriverBufferSimple.h"

#include <cerrno>
#include <cstring>

#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"

namespace Quellora {

QLDriverBufferSimple::QLDriverBufferSimple(const boost::shared_ptr<QLDriverFilesystem>& filesystem)
    : QLDriverBuffer(filesystem), output(nullptr) {}

QLDriverBufferSimple::~QLDriverBufferSimple() { QLDriverBufferSimple::close(); }

bool QLDriverBufferSimple::open() {
    if (!QLDriverBuffer::open()) return false;
    if (!filesystem->createTempFile(path)) QL_THROW("[" << root() << "] failed to create temporary file");
    output = std::fopen(path.c_str(), "wb");
    if (!output) QL_THROW("[" << root() << "] failed to open temporary file " << path);
    return true;
}

int QLDriverBufferSimple::read() {
    if (fileDescriptor == -1) QL_THROW("[" << root() << "] invalid file descriptor");
    if (!output) QL_THROW("[" << root() << "] invalid output file");
    int32_t bytes = 0;
    if (!_readStaging(bytes)) QL_THROW("[" << root() << "] failed to read file descriptor");
    // Rounds down to whole words: 20 bytes of 8-byte words write 16 bytes and count 2 records, yet
    // 20 is returned.
    const uint64_t words = static_cast<uint64_t>(bytes) / pointerSize;
    if (words != 0) {
        const uint64_t size = words * pointerSize;
        QL_LOG_DEBUG("[" << root() << "] copying " << words << " records (" << size << " bytes) to " << path);
        if (std::fwrite(staging.data(), static_cast<size_t>(size), 1, output) != 1)
            QL_THROW("[" << root() << "] failed to write to temporary file " << path);
        recordCount += words;
    }
    return bytes;
}

void QLDriverBufferSimple::close() {
    if (output) {
        std::fclose(output);
        output = nullptr;
    }
    // The path stays set after the removal, so the existence test is what lets close() run again,
    // as it does from the destructor.
    if (!path.empty() && FileExists(path)) filesystem->removeTempFile(path);
    QLDriverBuffer::close();
}

std::string QLDriverBufferSimple::getFile() {
    if (output) {
        std::FILE* file = output;
        // Cleared before fclose, because the stream is gone even when fclose fails and close()
        // must not close it twice.
        output = nullptr;
        if (std::fclose(file) != 0) {
            const int err = errno;
            QL_THROW("[" << root() << "] failed to close temporary file " << path << " - " << std::strerror(err));
        }
    }
    return path;
}

}  // namespace Quellora
