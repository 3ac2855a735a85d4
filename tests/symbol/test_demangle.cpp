// Demangling of symbol and label names: the text c++filt gives, the "@plt"
// and trailing-dot suffixes, leading underscores and dots, outlined parallel
// regions, and C names left alone.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "QLSymbol/QLLabel.h"
#include "QLTestSupport.h"
#include "SymbolTestSupport.h"

using namespace Quellora;
using namespace SymbolTest;

namespace {

std::string Demangled(const std::string& name, bool* ok = nullptr) {
    std::string out = "stale";
    const bool result = QLSymbol::demangleSymbolName(QLModuleId::invalidModuleId(), name, out);
    if (ok) *ok = result;
    return out;
}

std::string LibStdCxx() {
    const qltest::CommandResult r = qltest::runShellPipeline("g++ -print-file-name=libstdc++.so.6");
    std::string path = r.out.substr(0, r.out.find('\n'));
    if (r.status != 0 || path.empty() || path[0] != '/' || access(path.c_str(), R_OK) != 0)
        path = "/usr/lib/x86_64-linux-gnu/libstdc++.so.6";
    return access(path.c_str(), R_OK) == 0 ? path : std::string();
}

}  // namespace

TEST(Demangle, EveryMangledNameOfLibStdCxxReadsAsCxxFiltShowsIt) {
    if (qltest::findOnPath("nm").empty() || qltest::findOnPath("c++filt").empty())
        GTEST_SKIP() << "nm or c++filt (binutils) is not installed";
    const std::string library = LibStdCxx();
    if (library.empty()) GTEST_SKIP() << "libstdc++.so.6 not found";

    qltest::TempDir dir;
    const std::string names = dir.path() + "/names";
    // Defined dynamic symbols, version suffixes (@V, @@V) stripped.
    const qltest::CommandResult listed =
        qltest::runShellPipeline("nm -D --defined-only '" + library +
                                 "' | awk '{print $NF}' | sed 's/@.*//' | grep '^_Z' | sort -u > '" + names + "'");
    ASSERT_EQ(listed.status, 0) << listed.err;
    const qltest::CommandResult filtered = qltest::runShellPipeline("c++filt -i < '" + names + "'");
    ASSERT_EQ(filtered.status, 0) << filtered.err;

    const std::vector<std::string> mangled = qltest::lines(qltest::readFile(names));
    const std::vector<std::string> expected = qltest::lines(filtered.out);
    ASSERT_EQ(mangled.size(), expected.size());
    ASSERT_GT(mangled.size(), 1000u) << "too few names in " << library;
    int differences = 0;
    for (std::size_t i = 0; i < mangled.size(); ++i) {
        bool ok = false;
        const std::string ours = Demangled(mangled[i], &ok);
        if (ours != expected[i] && ++differences <= 10)
            ADD_FAILURE() << mangled[i] << "\n ours:     " << ours << "\n c++filt: " << expected[i];
        // c++filt leaves a name it cannot read as it is; so do we, answering false.
        EXPECT_EQ(ok, expected[i] != mangled[i]) << mangled[i];
    }
    EXPECT_EQ(differences, 0);
}

TEST(Demangle, SuffixesPrefixesAndOutlinedRegions) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"_Z3foov", "foo()", true},
        // "@plt" stays behind the demangled text, or with the name as given.
        {"_Z3fooi@plt", "foo(int)@plt", true},
        {"puts@plt", "puts@plt", false},
        {"_ZN3bar3bazEv@plt@plt", "bar::baz()@plt@plt", true},
        // A trailing dot stays behind the text.
        {"_Z3foov.", "foo().", true},
        {"_Z3foov.@plt", "foo().@plt", true},
        // A leading dot, and the first of two leading underscores, are passed over.
        {"__Z3foov", "foo()", true},
        {".__Z3foov", "foo()", true},
        {"._Z3foov", "foo()", true},
        // Code outlined for a parallel region: the function's name, then kind,
        // number and line; a lost leading underscore is restored.
        {"xyz___Z3fooi_42__par_region7", "foo(int)[region7:line42]", true},
        {"xyz___Z3fooi_42__par_region7@plt", "foo(int)[region7:line42]@plt", true},
        {"_outlined__Z3barv_9__par_loop0", "bar()[loop0:line9]", true},
        // The prefix runs to the last "__" before the function; word characters only.
        {"xyz__a___Z3fooi_42__par_region7", "foo(int)[region7:line42]", true},
        {"x.y___Z3fooi_42__par_region7", "x.y___Z3fooi_42__par_region7", false},
        {"xyz___Z3fooi_42__par_Region7", "xyz___Z3fooi_42__par_Region7", false},
        // C names and texts that are no mangled names stay as they are.
        {"main", "main", false},
        {"printf", "printf", false},
        {"_start", "_start", false},
        {"", "", false},
        {"xyz___notmangled_42__par_region7", "xyz___notmangled_42__par_region7", false},
    };
    for (const Case& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(Demangled(c.name, &ok), c.text) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(QLSymbol::demangleSymbolName(QLModuleId::invalidModuleId(), c.name), c.text);
    }
}

TEST(Demangle, SymbolsAndLabelsShowTheDemangledName) {
    const QLModuleId& module = ModuleId("/lib/libdemangle.so");
    EXPECT_EQ(MakeSymbol(SymbolId(module, 1, 0), "_Z3foov@plt")->demangledName(), "foo()@plt");
    EXPECT_EQ(MakeSymbol(SymbolId(module, 1, 0), "memcpy")->demangledName(), "memcpy");
    EXPECT_EQ(MakeSymbol(SymbolId(module, 1, 0), "")->demangledName(), "");
    QLLabel label(SectionId(module, 1), 0, "_ZN2ns5labelEv", QLSymbol::QLSymbolTypeUnknown,
                  QLSymbol::QLSymbolVisibilityLocal);
    const std::string& first = label.demangledName();
    EXPECT_EQ(first, "ns::label()");
    EXPECT_EQ(&label.demangledName(), &first);
    EXPECT_EQ(QLLabel().demangledName(), "");
    EXPECT_EQ(
        QLLabel(SectionId(module, 1), 0, "plain_c", QLSymbol::QLSymbolTypeUnknown, QLSymbol::QLSymbolVisibilityGlobal)
            .demangledName(),
        "plain_c");
}
