// The install layout is fixed per process and depends on /opt/quellora/, so
// every case runs the layout printer in a fresh child inside its own mount
// namespace, with a tmpfs over /opt holding the directories the case needs.
#include <unistd.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Capabilities.h"
#include "Commands.h"
#include "QLCore/QLPlatform.h"

namespace {

using Layout = std::map<std::string, std::string>;

// Runs `setup` (a shell snippet; $PRINTER is the layout printer) in a new
// mount namespace with a tmpfs over /opt, then executes `program` with
// QUELLORA_PATH set as given or removed.
Layout runLayout(const std::string& setup, const std::optional<std::string>& quelloraPath, const std::string& program) {
    qltest::EnvChanges env;
    env["QUELLORA_PATH"] = quelloraPath;
    env["PRINTER"] = QL_PRINT_INSTALL_LAYOUT_PATH;
    env["EXEC_AS_NOBODY"] = QL_EXEC_AS_NOBODY_PATH;
    const std::string script = "set -e; mount -t tmpfs tmpfs /opt; " + setup + "; exec " + program;
    const qltest::CommandResult r = qltest::runInMountNamespace(script, env);
    EXPECT_EQ(r.status, 0) << r.err;
    Layout layout;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) layout[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return layout;
}

// Every derived directory is the install directory plus its fixed name.
void expectLayout(const Layout& layout, const std::string& install, bool release) {
    EXPECT_EQ(layout.count("install") ? layout.at("install") : "<missing>", install);
    const std::pair<const char*, const char*> derived[] = {{"bin", "bin/"},   {"etc", "etc/"},   {"share", "share/"},
                                                           {"test", "test/"}, {"kext", "kext/"}, {"lib", "lib64"}};
    for (const auto& d : derived)
        EXPECT_EQ(layout.count(d.first) ? layout.at(d.first) : "<missing>", install + d.second) << d.first;
    EXPECT_EQ(layout.count("release") ? layout.at("release") : "<missing>", release ? "1" : "0");
}

struct LayoutCase {
    const char* name;
    const char* setup;
    std::optional<std::string> quelloraPath;
    const char* program;  // what the shell executes
    const char* install;
    bool release;
};

class InstallLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { QLTEST_SKIP_IF(qltest::missingMountNamespaces()); }
};

TEST_F(InstallLayoutTest, RootAndInstallDirectory) {
    ASSERT_FALSE(Quellora::DirectoryExists("/Vesk/lib64")) << "the empty-value case needs no /Vesk/lib64";
    const std::string copy = "cp \"$PRINTER\" ";
    const LayoutCase cases[] = {
        {"variable, Vesk/lib64 below it", "mkdir -p /opt/u/prod/Vesk/lib64", std::string("/opt/u/prod"), "\"$PRINTER\"",
         "/opt/u/prod/Vesk/", true},
        {"variable, no Vesk/lib64 below it", "mkdir -p /opt/u/prod/Vesk", std::string("/opt/u/prod"), "\"$PRINTER\"",
         "/opt/u/prod/", false},
        {"variable ending in a slash gets another", "mkdir -p /opt/u/prod/Vesk/lib64", std::string("/opt/u/prod/"),
         "\"$PRINTER\"", "/opt/u/prod//Vesk/", true},
        {"empty variable is the file-system root", "true", std::string(""), "\"$PRINTER\"", "/", false},
        {"variable takes precedence over /opt/quellora/", "mkdir -p /opt/quellora/Vesk/lib64 /opt/u/prod",
         std::string("/opt/u/prod"), "\"$PRINTER\"", "/opt/u/prod/", false},
        {"/opt/quellora/ with Vesk/lib64", "mkdir -p /opt/quellora/Vesk/lib64", std::nullopt, "\"$PRINTER\"",
         "/opt/quellora/Vesk/", true},
        {"/opt/quellora/ without Vesk/lib64", "mkdir -p /opt/quellora", std::nullopt, "\"$PRINTER\"", "/opt/quellora/",
         false},
        {"program in T/Vesk/bin with T/Vesk/lib64",
         "mkdir -p /opt/t/Vesk/bin /opt/t/Vesk/lib64; cp \"$PRINTER\" /opt/t/Vesk/bin/tool", std::nullopt,
         "/opt/t/Vesk/bin/tool", "/opt/t/Vesk/", true},
        {"program in T/Vesk/bin without T/Vesk/lib64", "mkdir -p /opt/t/Vesk/bin; cp \"$PRINTER\" /opt/t/Vesk/bin/tool",
         std::nullopt, "/opt/t/Vesk/bin/tool", "/opt/t/", false},
        {"program path cut at the last Vesk",
         "mkdir -p /opt/Vesk/t/Vesk/bin /opt/Vesk/t/Vesk/lib64; "
         "cp \"$PRINTER\" /opt/Vesk/t/Vesk/bin/tool",
         std::nullopt, "/opt/Vesk/t/Vesk/bin/tool", "/opt/Vesk/t/Vesk/", true},
        {"program path without Vesk is the whole root", "mkdir -p /opt/t; cp \"$PRINTER\" /opt/t/tool", std::nullopt,
         "/opt/t/tool", "/opt/t/tool", false},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectLayout(runLayout(c.setup, c.quelloraPath, c.program), c.install, c.release);
    }
}

// A secure-execution start (real user nobody, effective root) must not let the
// caller's environment choose the product root; a plain root start honours it.
TEST_F(InstallLayoutTest, VariableIgnoredInSecureExecution) {
    const char* setup = "mkdir -p /opt/quellora /opt/u/prod/Vesk/lib64";
    const Layout plain = runLayout(setup, std::string("/opt/u/prod"), "\"$PRINTER\"");
    EXPECT_EQ(plain.at("secure"), "0");
    expectLayout(plain, "/opt/u/prod/Vesk/", true);

    const Layout secure = runLayout(setup, std::string("/opt/u/prod"), "\"$EXEC_AS_NOBODY\" \"$PRINTER\"");
    ASSERT_EQ(secure.count("secure") ? secure.at("secure") : "<missing>", "1");
    expectLayout(secure, "/opt/quellora/", false);
}

}  // namespace
