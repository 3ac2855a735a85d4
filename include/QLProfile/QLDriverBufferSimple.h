// A driver buffer that appends every whole word it reads to one temporary
// file, whatever the words mean: the reader of drivers whose stream is
// decoded only once the recording is over. The file lives from `open` to
// `close`; `getFile` finishes it and hands over its path.
//
// No lock, as the base: the owner stops calling `read` before `getFile`,
// `close` or `open`.
#ifndef QLPROFILE_QLDRIVERBUFFERSIMPLE_H
#define QLPROFILE_QLDRIVERBUFFERSIMPLE_H

#include "QLProfile/QLProfileExport.h"

#include <cstdio>
#include <string>

#include "QLProfile/QLDriverBuffer.h"

namespace Quellora {

class QLPROFILE_EXPORT QLDriverBufferSimple : public QLDriverBuffer {
public:
    explicit QLDriverBufferSimple(const boost::shared_ptr<QLDriverFilesystem>& filesystem);
    // Closes, deleting the temporary file.
    ~QLDriverBufferSimple() override;

    // Opens the buffer file, then a fresh temporary file (the previous one
    // is deleted by the close that opening starts with). Throws QLException
    // when the temporary file cannot be made or opened.
    bool open() override;
    // Appends the whole words of one driver read to the temporary file (a
    // trailing partial word is dropped) and answers the bytes the driver
    // delivered. Throws QLException for a closed buffer, a finished file, a
    // failed read or an incomplete write.
    int read() override;
    // Closes the temporary file and deletes it, then the buffer file.
    void close() override;

    // Finishes the temporary file and answers its path; it stays on disk
    // until `close`. Throws QLException when the file cannot be closed.
    std::string getFile();

    // The temporary file, open for writing between `open` and `getFile`.
    std::FILE* output;
    std::string path;
};

}  // namespace Quellora

#endif
