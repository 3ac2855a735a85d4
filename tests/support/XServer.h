// A private X server for one test: Xvfb on a free display it picks itself
// (-displayfd), kept across its clients' exits (-noreset) and reachable only
// through its local socket (-nolisten tcp). Optionally it admits only
// clients with a cookie of an authority file made for it.
#ifndef QLTESTS_XSERVER_H
#define QLTESTS_XSERVER_H

#include <sys/types.h>

#include <string>

namespace qltest {

class XServer {
public:
    // Starts Xvfb; with `withCookie`, an authority file holding one
    // MIT-MAGIC-COOKIE-1 for every display is made and the server asks for
    // it. ok() tells whether the server came up.
    explicit XServer(bool withCookie = false);
    // Stops the server.
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool ok() const { return !display_.empty(); }
    // Why the server did not come up ("" when it did).
    const std::string& failure() const { return failure_; }
    // ":N".
    const std::string& display() const { return display_; }
    // The authority file with the cookie, or "" without one.
    const std::string& authorityFile() const { return authority_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string authority_;
    std::string failure_;
};

}  // namespace qltest

#endif
