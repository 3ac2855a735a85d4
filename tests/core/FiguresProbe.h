// Runs the figures probe (the /proc and /sys readers in a fresh child) inside
// namespaces the test makes, after shell set-up steps that put fixtures at
// their real paths, and picks fields out of its output.
#ifndef QLTESTS_FIGURESPROBE_H
#define QLTESTS_FIGURESPROBE_H

#include <string>
#include <vector>

#include "Commands.h"
#include "TempDir.h"
#include "Text.h"

namespace qltest {

inline const std::string& figuresProbe() {
    static const std::string path = QL_FIGURES_PROBE_PATH;
    return path;
}

// Runs `script` with /bin/sh inside a private mount namespace (and the
// namespaces `unshareFlags` add), as root; the script names the probe as
// $PROBE and its fixture directory as $FIX (a fresh directory kept until the
// call returns). The script stops at its first failing command.
inline CommandResult inFixtureNamespace(const std::string& script, const std::vector<std::string>& unshareFlags = {}) {
    TempDir dir;
    return runInMountNamespace("set -e\n" + script, {{"PROBE", figuresProbe()}, {"FIX", dir.path()}}, unshareFlags);
}

// The named line of the probe's output ("update 1" -> "1" for "update").
inline std::string outputField(const std::string& out, const std::string& key) {
    for (const std::string& line : lines(out))
        if (line.compare(0, key.size() + 1, key + " ") == 0) return line.substr(key.size() + 1);
    return "<no " + key + ">";
}

}  // namespace qltest

#endif
