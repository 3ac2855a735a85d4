#include "QLScriptLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quellora {

namespace {

bool setRecordLock(int fd, short type) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return ::fcntl(fd, F_SETLK, &lock) == 0;
}

}  // namespace

QLScriptLock::~QLScriptLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool QLScriptLock::acquire() {
    // The file sits in a directory every user may write: never follow a
    // symbolic link planted there, and set the mode on what was opened, not
    // by path, so no other file can be made writable for everyone. A FIFO
    // planted there must not block the open either.
    const int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    const int created = ::open(path_, O_RDONLY | O_CREAT | flags, 0666);
    if (created >= 0) {
        struct stat st;
        if (::fstat(created, &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(created, 0666);
        ::close(created);
    }
    const int fd = ::open(path_, O_RDWR | flags);
    if (fd < 0) return false;
    if (fd_ >= 0) {
        // Record locks belong to the process and closing any descriptor of
        // the file drops them all: a connect that holds the lock on this very
        // file keeps its descriptor (the lock is taken again below); one held
        // on a file since removed from the path gives way to the new file.
        struct stat held, opened;
        if (::fstat(fd_, &held) == 0 && ::fstat(fd, &opened) == 0 && held.st_dev == opened.st_dev &&
            held.st_ino == opened.st_ino) {
            ::close(fd);
        } else {
            ::close(fd_);
            fd_ = fd;
        }
    } else {
        fd_ = fd;
    }
    if (setRecordLock(fd_, F_WRLCK)) return true;
    if (errno == EAGAIN || errno == EACCES) {
        ::close(fd_);
        fd_ = -1;
    }
    return false;
}

void QLScriptLock::release() {
    if (fd_ < 0) return;
    setRecordLock(fd_, F_UNLCK);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace Quellora
