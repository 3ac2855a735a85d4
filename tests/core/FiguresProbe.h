// Runs the figures probe (the /proc and /sys readers in a fresh child) inside
// namespaces the test makes, after shell set-up steps that put fixtures at
// their real paths, and picks fields out of its output.
#ifndef QLTESTS_FIGURESPROBE_H
#define QLTESTS_FIGURESPROBE_H

#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Files.h"
#include "TempDir.h"
#include "Text.h"

namespace qltest {

inline const std::string& figuresProbe() {
    static const std::string path = QL_FIGURES_PROBE_PATH;
    return path;
}

// Runs `script` with /bin/sh inside `unshare <flags>` (private mount
// propagation), as root; the script names the probe as $PROBE and its fixture
// directory as $FIX (a fresh directory kept until the call returns).
inline CommandResult inFixtureNamespace(const std::string& script, const std::string& flags = "-m") {
    TempDir dir;
    const std::string file = dir.file("script.sh");
    writeFile(file, "set -e\n" + script + "\n");
    std::vector<std::string> argv = {"unshare"};
    std::istringstream words(flags);
    for (std::string word; words >> word;) argv.push_back(word);
    argv.insert(argv.end(), {"--propagation", "private", "/bin/sh", file});
    return runCommand(argv, {{"PROBE", figuresProbe()}, {"FIX", dir.path()}});
}

// The named line of the probe's output ("update 1" -> "1" for "update").
inline std::string outputField(const std::string& out, const std::string& key) {
    for (const std::string& line : lines(out))
        if (line.compare(0, key.size() + 1, key + " ") == 0) return line.substr(key.size() + 1);
    return "<no " + key + ">";
}

}  // namespace qltest

#endif
