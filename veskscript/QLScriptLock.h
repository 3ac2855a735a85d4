// The process's turn among scripting clients: an exclusive record lock on the
// shared lock file, held from a connect to the disconnect that got its reply.
// Record locks belong to the process, so a second connect in the same process
// passes again.
#ifndef QLVESKSCRIPT_QLSCRIPTLOCK_H
#define QLVESKSCRIPT_QLSCRIPTLOCK_H

namespace Quellora {

class QLScriptLock {
public:
    explicit QLScriptLock(const char* path) : path_(path) {}
    ~QLScriptLock();
    QLScriptLock(const QLScriptLock&) = delete;
    QLScriptLock& operator=(const QLScriptLock&) = delete;

    // Makes the lock file readable and writable by every user and tries to
    // take the lock without waiting. False when the file cannot be opened or
    // the lock is held by another process.
    bool acquire();
    // Drops the lock and closes the file, when held.
    void release();
    bool held() const { return fd_ >= 0; }

private:
    const char* path_;
    int fd_ = -1;
};

}  // namespace Quellora

#endif
