// The one accessor of a kernel driver's control directory: small text control
// files read and written as root, the driver's device files opened, read,
// written and closed, temporary files for drained buffers, and the kernel's
// directory-entry cookies resolved to paths. Shared by pointer among the
// driver object, its buffers, counters and samplers.
//
// No lock of its own: every operation that names a file, or opens, closes or
// controls a descriptor, runs inside an identity switch to root and so holds
// the process-wide identity lock for its whole duration. Reading and writing
// an open descriptor take no lock and keep the rights it was opened with, so
// a read thread may block in the driver while other threads keep working.
#ifndef QLPROFILE_QLDRIVERFILESYSTEM_H
#define QLPROFILE_QLDRIVERFILESYSTEM_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Quellora {

class QLPROFILE_EXPORT QLDriverFilesystem {
public:
    // Name prefix of every temporary file made through the class.
    static const std::string TEMP_FILE_PREFIX;
    // Set when the library loads from the presence of QL_DEBUG_DRIVER_FILESYSTEM
    // (any value, the empty one included): each successful open is logged.
    static bool debug_;

    // The root is kept as given: the path of a control file is always the
    // root, "/" and the name (which may hold further separators).
    explicit QLDriverFilesystem(const std::string& root);
    // Closes nothing: descriptors and temporary files are the caller's.
    ~QLDriverFilesystem();

    const std::string& root() const { return root_; }

    // The first line of a control file, without its line feed; false with
    // the text empty when the file cannot be opened or read. Logs nothing.
    bool readString(const std::string& name, std::string& text) const;
    // Replaces a control file's contents with the text (no line feed added);
    // false when the file cannot be opened, or the driver refuses the write
    // or its closing. Never creates a control file. Logs nothing.
    bool writeString(const std::string& name, const std::string& text) const;
    // The value as plain decimal text (a minus sign for a negative one).
    template <typename T>
    bool writeInt(const std::string& name, T value) const;
    bool exists(const std::string& name) const;

    // Opens a control file read-write (closed on exec); -1 and false on
    // failure, logged.
    bool openFileDescriptor(const std::string& name, int& fd) const;
    // One transfer of up to `length` bytes, first seeking to the start when
    // `seek` is set (a descriptor that cannot seek is read where it is). A
    // short transfer or an end of file is a success; an interrupted call is
    // repeated, a would-block one after a millisecond's pause. Never as root.
    bool readFileDescriptor(int fd, void* destination, uint64_t length, int32_t& bytesRead, bool seek) const;
    bool writeFileDescriptor(int fd, const void* source, uint64_t length, int32_t& bytesWritten, bool seek) const;
    // Closes a descriptor that is not negative; a failure is logged only.
    void closeFileDescriptor(int fd) const;
    // The device-control call's own result (-1 on failure, not logged).
    int ioControl(int fd, int request, void* argument) const;
    // -5 when the control file cannot be opened.
    int ioControl(const std::string& name, int request, void* argument) const;

    // An empty owner-only file in the temporary directory; false with an
    // empty path on failure.
    bool createTempFile(std::string& path) const;
    // `path` is a full path; false when it does not exist or stays.
    bool removeTempFile(const std::string& path) const;

    // The path the kernel keeps behind a directory-entry cookie; false when
    // the kernel cannot tell (a warning unless the cookie is 0).
    bool lookupDcookie(uint64_t cookie, std::string& path) const;
    // Answers the cookie look-ups in place of the kernel (one without the
    // system call has nothing to resolve with); an empty resolver restores
    // the system call. Set before the object is shared.
    typedef std::function<bool(uint64_t cookie, std::string& path)> DcookieResolver;
    void setDcookieResolver(const DcookieResolver& resolver) { dcookieResolver_ = resolver; }

private:
    std::string path(const std::string& name) const { return root_ + "/" + name; }

    std::string root_;
    DcookieResolver dcookieResolver_;
};

extern template bool QLDriverFilesystem::writeInt<int32_t>(const std::string&, int32_t) const;
extern template bool QLDriverFilesystem::writeInt<uint64_t>(const std::string&, uint64_t) const;

}  // namespace Quellora

#endif
