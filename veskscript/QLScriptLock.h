// The process's turn among scripting clients: an exclusive record lock on the
// shared lock file, held from a connect to the disconnect that got its reply.
// Record locks belong to the process, so a second connect in the same process
// passes again. The lock file is used only when it belongs to this user or to
// root, and only its owner makes it readable and writable by every user.
#ifndef QLVESKSCRIPT_QLSCRIPTLOCK_H
#define QLVESKSCRIPT_QLSCRIPTLOCK_H

#include <string>

namespace Quellora {

class QLScriptLock {
public:
    explicit QLScriptLock(const char* path) : path_(path) {}
    ~QLScriptLock();
    QLScriptLock(const QLScriptLock&) = delete;
    QLScriptLock& operator=(const QLScriptLock&) = delete;

    // Tries to take the lock without waiting, making the lock file when it
    // is missing. False when the lock is held by another process or the file
    // cannot be used; `problem` then says why, except for a lock that another
    // process of this very user holds (the ordinary turn-taking).
    bool acquire(std::string& problem);
    // Drops the lock and closes the file, when held.
    void release();
    bool held() const { return fd_ >= 0; }

private:
    const char* path_;
    int fd_ = -1;
};

}  // namespace Quellora

#endif
