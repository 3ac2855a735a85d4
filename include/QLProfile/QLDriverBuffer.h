// The reader of an oprofile-style kernel driver's event buffer: the file
// "buffer" of its control directory, a stream of words whose width the
// control file "pointer_size" gives, read whole from offset 0 each time.
// The base learns the word width and the buffer size, opens and closes the
// file, sends the driver's dump request and tells whether the driver lost
// samples; subclasses decide what becomes of the words they read.
//
// No lock: the owner calls `read` from one reading thread and everything
// else from its own, and stops the reading thread before it calls `close`
// or `open`. `bufferOverflowed` only reads control files and may run at
// any time. Control-file work runs as root through the control directory;
// the driver read itself does not.
#ifndef QLPROFILE_QLDRIVERBUFFER_H
#define QLPROFILE_QLDRIVERBUFFER_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <string>

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "QLProfile/QLDriverFilesystem.h"

namespace Quellora {

class QLPROFILE_EXPORT QLDriverBuffer : private boost::noncopyable {
public:
    // Reads the word width and the buffer size (0 for a file that cannot be
    // read); never fails.
    explicit QLDriverBuffer(const boost::shared_ptr<QLDriverFilesystem>& filesystem);
    // Closes the buffer file.
    virtual ~QLDriverBuffer();

    // Closes (through the subclass's close), reads the buffer size again and
    // opens the buffer file. False, with an ERROR, when the word width is not
    // 4 or 8 or the buffer size is 0 (or too large to address), and when the
    // buffer file cannot be opened (logged by the control directory).
    virtual bool open();
    // One read of the driver's whole buffer; the bytes the driver delivered.
    virtual int read() = 0;
    // Asks the driver to flush what it holds into the buffer: "1" written to
    // the control file "dump", or, without one, a zero 4-byte word written
    // to the buffer file. True when the request was written.
    virtual bool dump();
    // Closes the buffer file.
    virtual void close();
    // True when the driver's loss counters report lost samples or cannot be
    // read; every counter is read and each finding logged as a WARNING.
    virtual bool bufferOverflowed() const;

    const std::string& root() const { return filesystem->root(); }

    // Read by the owners; written only by the buffer.
    boost::shared_ptr<QLDriverFilesystem> filesystem;
    // Bytes a word, from "pointer_size".
    uint64_t pointerSize;
    bool is64Bit;
    // Words the driver buffer holds, from "buffer_size".
    uint64_t bufferSize;
    // Bytes asked for by each read.
    uint64_t capacity;
    // The buffer file, -1 while closed.
    int fileDescriptor;
    // Words consumed since the last open.
    uint64_t recordCount;

protected:
    // The first line of a control file as an unsigned decimal number (its
    // leading digits; none, or too many for 64 bits, give 0); false when
    // the file cannot be read.
    bool _readNumber(const std::string& name, uint64_t& value) const;
    // One read of the whole capacity from offset 0 into `staging`; false when
    // the read failed (logged by the control directory). open refused widths
    // other than 4 and 8 and an empty buffer, so the staging area is never
    // empty and a word count never divides by 0.
    bool _readStaging(int32_t& bytes);

    // The staging area of the reads, kept from the first read to close.
    std::string staging;
};

}  // namespace Quellora

#endif
