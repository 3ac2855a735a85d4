// Helpers of the tests that compare the decoder with the PowerPC binutils:
// finding the tools, running a command, scratch directories and files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ToolRunner {

inline bool HaveTool(const std::string& name)
{
    const std::string command = "command -v " + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs `command` through the shell; returns its exit status and fills `output`
// with what it wrote to stdout (stderr is folded in when asked).
inline int Run(const std::string& command, std::string& output)
{
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[65536];
    size_t count;
    while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, count);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A scratch directory removed again at the end of the test.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        char pattern[] = "/tmp/ql_ppc_test_XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~ScratchDirectory()
    {
        if (!path_.empty()) {
            const std::string command = "rm -rf '" + path_ + "'";
            (void)std::system(command.c_str());
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Big-endian 32-bit words of a byte string (a .text section dumped raw).
inline std::vector<uint32_t> BigEndianWords(const std::string& bytes)
{
    std::vector<uint32_t> words;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        words.push_back(static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 24 |
                        static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 16 |
                        static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 2])) << 8 |
                        static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 3])));
    }
    return words;
}

} // namespace ToolRunner
