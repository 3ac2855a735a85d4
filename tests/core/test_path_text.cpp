// The libraries' own path parts against Boost.Filesystem's, which they used
// to take paths apart with and whose answers file ids, source files and icon
// look-ups keep: every path of up to seven characters over '/', '.' and two
// letters, and the paths that matter in practice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QLCore/Internal/QLPathText.h"

#include <boost/filesystem/path.hpp>

using namespace Quellora;

namespace {

// Compares all parts of one path. The expected values are computed by the linked Boost at run
// time, so its rules decide odd cases such as "//net" or a trailing slash. EXPECT is used so that
// one path reports each part that differs.
void expectSameParts(const std::string& path) {
    const boost::filesystem::path p(path);
    EXPECT_EQ(QLPathText::fileName(path), p.filename().string()) << "file name of \"" << path << '"';
    EXPECT_EQ(QLPathText::parentPath(path), p.parent_path().string()) << "parent of \"" << path << '"';
    EXPECT_EQ(QLPathText::stem(path), p.stem().string()) << "stem of \"" << path << '"';
    EXPECT_EQ(QLPathText::extension(path), p.extension().string()) << "extension of \"" << path << '"';
    EXPECT_EQ(QLPathText::hasRootDirectory(path), p.has_root_directory()) << "root directory of \"" << path << '"';
}

// Every text of up to `length` characters over `alphabet`.
std::vector<std::string> allTexts(const std::string& alphabet, std::size_t length) {
    // The empty text is the seed and also part of the result, so empty paths are tested too.
    std::vector<std::string> texts{""};
    // At the start of each round, from..to covers the texts that are one character shorter than
    // `size`; each of them is extended by each letter. Four letters and length 7 give 1 + 4 + 16 +
    // ... + 16384 = 21845 texts.
    for (std::size_t from = 0, size = 1; size <= length; ++size) {
        // The end is fixed before the loop because push_back makes the vector grow. Indexes are
        // used since growing would invalidate iterators.
        const std::size_t to = texts.size();
        for (std::size_t i = from; i < to; ++i)
            for (char c : alphabet) texts.push_back(texts[i] + c);
        from = to;
    }
    return texts;
}

}  // namespace

TEST(PathText, PartsOfRealPaths) {
    const char* const paths[] = {"/usr/lib/x86_64-linux-gnu/libc.so.6",
                                 "/usr/lib/debug/.build-id/ac/61ec5a8eb1396f9fbd350e3169a558528a40.debug",
                                 "/home/user/.bashrc",
                                 "/home/user/",
                                 "/",
                                 "//",
                                 "///",
                                 "//net",
                                 "//net/share/file.txt",
                                 "relative/dir/file.c",
                                 "file",
                                 ".",
                                 "..",
                                 "../src/main.cpp",
                                 "a/./b/../c.tar.gz",
                                 "vdso",
                                 "[vdso]",
                                 "/usr/share/icons/hicolor/48x48/apps/firefox.png",
                                 "name.",
                                 "/tmp/x/..."};
    for (const char* path : paths) expectSameParts(path);
}

TEST(PathText, PartsOfEveryShortPath) {
    for (const std::string& path : allTexts("/.ab", 7)) {
        expectSameParts(path);
        // Stops at the first path that differs, as one wrong rule could otherwise print messages
        // for thousands of paths.
        if (HasFailure()) return;
    }
}

TEST(PathText, AppendingAsBoostDoes) {
    // Three letters and length 4 give 1 + 3 + 9 + 27 + 81 = 121 texts, so 14641 pairs are joined,
    // including those with an empty side or a name that begins with '/'.
    const std::vector<std::string> texts = allTexts("/.a", 4);
    for (const std::string& base : texts) {
        for (const std::string& name : texts) {
            boost::filesystem::path joined(base);
            joined /= name;
            ASSERT_EQ(QLPathText::appended(base, name), joined.string()) << '"' << base << "\" / \"" << name << '"';
        }
    }
}
