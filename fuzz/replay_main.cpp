// Runs a fuzz target's entry point once over each given file, or each file of
// a given directory in name order, without libFuzzer: the normal and the
// sanitizer builds replay the seed corpora as tests, so a target that no
// longer builds or an input that now fails shows in every test run.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool AddInputs(const std::string& path, std::vector<std::string>& inputs) {
    if (!IsDirectory(path)) {
        inputs.push_back(path);
        return true;
    }
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(path + "/" + name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        if (!IsDirectory(name)) inputs.push_back(name);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!AddInputs(argv[i], inputs)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs given\n");
        return 2;
    }
    for (const std::string& input : inputs) {
        std::ifstream in(input, std::ios::binary | std::ios::ate);
        const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
        // The same call libFuzzer makes: a heap buffer of exactly the input's
        // size, so that the sanitizers catch a read past its end.
        std::unique_ptr<uint8_t[]> bytes(size > 0 ? new uint8_t[size_t(size)] : nullptr);
        if (size < 0 || !in.seekg(0) || !in.read(reinterpret_cast<char*>(bytes.get()), size)) {
            std::fprintf(stderr, "cannot read %s\n", input.c_str());
            return 2;
        }
        LLVMFuzzerTestOneInput(bytes.get(), size_t(size));
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    return 0;
}
