// Test probe: drains the stand-in driver's FIFO through the windowed driver
// buffer in a fresh process, so that a test can watch its system calls.
//   usage: ql_buffer_probe ROOT READS
// Writes one small record stream to the FIFO before each of READS reads and
// prints "buffer FD CAPACITY", then "reads READS SAMPLES WINDOWS".
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include <boost/make_shared.hpp>

#include "../DriverWordStream.h"
#include "QLProfile/QLDriverBufferWindow.h"
#include "QLProfile/QLSessionConfig.h"

using namespace Quellora;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: ql_buffer_probe ROOT READS" << std::endl;
        return 2;
    }
    const std::string root = argv[1];
    const int reads = std::atoi(argv[2]);
    boost::shared_ptr<QLSessionConfig> config = boost::make_shared<QLSessionConfig>();
    config->adaptiveEnable = false;
    QLDriverBufferWindow buffer(boost::make_shared<QLDriverFilesystem>(root));
    if (!buffer.open(config)) return 1;
    const int driver = ::open((root + "/buffer").c_str(), O_WRONLY | O_CLOEXEC);
    if (driver < 0) return 1;
    std::cout << "buffer " << buffer.fileDescriptor << " " << buffer.capacity << std::endl;
    standin::WordStream words(static_cast<unsigned>(buffer.pointerSize));
    words.cpu(0).sample(0x1000, 1).sample(0x2000, 1);
    for (int i = 0; i < reads; ++i) {
        if (::write(driver, words.bytes().data(), words.bytes().size()) != static_cast<ssize_t>(words.bytes().size()))
            return 1;
        if (buffer.read() != static_cast<int>(words.bytes().size())) return 1;
    }
    std::cout << "reads " << reads << " " << buffer.totalSampleCount << " " << buffer.fileBuffers.size() << std::endl;
    ::close(driver);
    return 0;
}
