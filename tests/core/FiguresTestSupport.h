// Test support for the /proc and /sys readers: runs the figures probe in a
// fresh child, inside namespaces the test makes, after shell set-up steps
// that put fixtures at their real paths.
#ifndef QLTESTS_FIGURESTESTSUPPORT_H
#define QLTESTS_FIGURESTESTSUPPORT_H

#include <string>

#include "QLTestSupport.h"

namespace figtest {

inline const std::string& probe() {
    static const std::string path = QL_FIGURES_PROBE_PATH;
    return path;
}

// Runs `script` with /bin/sh inside `unshare <flags>` (private mount
// propagation), as root; the script names the probe as $PROBE and its fixture
// directory as $FIX (a fresh directory kept until the call returns).
inline qltest::CommandResult inNamespace(const std::string& script, const std::string& flags = "-m") {
    qltest::TempDir dir;
    const std::string file = dir.path() + "/script.sh";
    qltest::writeFile(file, "set -e\nPROBE='" + probe() + "'\nFIX='" + dir.path() + "'\n" + script + "\n");
    return qltest::runShell("unshare " + flags + " --propagation private sh '" + file + "'");
}

// The named line of the probe's output ("update 1" -> "1" for "update").
inline std::string field(const std::string& out, const std::string& key) {
    for (const std::string& line : qltest::lines(out))
        if (line.compare(0, key.size() + 1, key + " ") == 0) return line.substr(key.size() + 1);
    return "<no " + key + ">";
}

}  // namespace figtest

#endif
