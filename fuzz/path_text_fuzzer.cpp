// Fuzz target: the libraries' path parts against Boost.Filesystem's, whose
// answers they keep: file name, parent, stem, extension, root directory, and
// a second path appended to the first (the input split at its first NUL).
#include <cstddef>
#include <cstdint>
#include <string>

#include "QLCore/Internal/QLPathText.h"
#include "FuzzCheck.h"

#include <boost/filesystem/path.hpp>

namespace {

constexpr char kCheckSubject[] = "path text";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string path = input.substr(0, split);
    const std::string name = split == std::string::npos ? std::string() : input.substr(split + 1);
    namespace text = Quellora::QLPathText;
    const boost::filesystem::path p(path);
    CHECK(text::fileName(path) == p.filename().string(), "a file name other than Boost's");
    CHECK(text::parentPath(path) == p.parent_path().string(), "a parent other than Boost's");
    CHECK(text::stem(path) == p.stem().string(), "a stem other than Boost's");
    CHECK(text::extension(path) == p.extension().string(), "an extension other than Boost's");
    CHECK(text::hasRootDirectory(path) == p.has_root_directory(), "a root directory where Boost finds none, or none");
    if (name.find('\0') == std::string::npos) {
        boost::filesystem::path joined(path);
        joined /= name;
        CHECK(text::appended(path, name) == joined.string(), "a joined path other than Boost's");
    }
    return 0;
}
