// A stand-in sampling driver's control directory for the driver-buffer tests:
// word width and buffer size set by the test, and the event buffer either
// the stand-in's FIFO (fed by a writer as a driver would) or a plain file
// whose whole contents each read takes.
#ifndef QLTESTS_DRIVERBUFFERFIXTURE_H
#define QLTESTS_DRIVERBUFFERFIXTURE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "QLCore/QLPlatform.h"
#include "QLProfile/QLDriverFilesystem.h"
#include "QLTestSupport.h"
#include "StandInDriver.h"
#include "TempDir.h"

namespace standin {

class DriverBufferTest : public ::testing::Test {
protected:
    // The buffers' files (a corrupted window outlives its buffer) go to a
    // temporary directory of the test's own.
    void SetUp() override {
        savedTemp_ = Quellora::GetTempDirectory();
        ASSERT_TRUE(Quellora::SetTempDirectory(temp_.path()));
        makeDriver(Layout::Oprofile);
    }
    void TearDown() override { Quellora::SetTempDirectory(savedTemp_); }

    void makeDriver(Layout layout) {
        root_ = dir_.file(layout == Layout::Own ? "qlprofile" : "oprofile");
        ASSERT_TRUE(makeControlDirectory(root_, layout));
        filesystem_ = boost::make_shared<Quellora::QLDriverFilesystem>(root_);
        setSizes(8, 8192);
    }
    std::string file(const std::string& name) const { return root_ + "/" + name; }
    void put(const std::string& name, const std::string& text) { ASSERT_TRUE(qltest::writeFile(file(name), text)); }
    void setSizes(unsigned wordSize, uint64_t bufferWords) {
        put("pointer_size", std::to_string(wordSize) + "\n");
        put("buffer_size", std::to_string(bufferWords) + "\n");
    }
    // The event buffer becomes a plain file holding `bytes`: each read takes
    // them all again from the start. A plain file is rewritten in place, so
    // that an open buffer reads the new bytes.
    void holdBytes(const std::string& bytes) {
        struct stat info;
        if (::lstat(file("buffer").c_str(), &info) == 0 && !S_ISREG(info.st_mode)) ::unlink(file("buffer").c_str());
        put("buffer", bytes);
    }
    // The event buffer becomes the stand-in's FIFO again.
    void useFifo() {
        ::unlink(file("buffer").c_str());
        ASSERT_EQ(::mkfifo(file("buffer").c_str(), 0600), 0);
    }
    // Opens the FIFO for writing as the driver's side (the buffer holds it
    // open for reading and writing, so this does not block) and makes the
    // pipe hold `pipeBytes`.
    int openDriverSide(int pipeBytes = 65536) {
        const int fd = ::open(file("buffer").c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        if (fd >= 0) {
            EXPECT_GE(::fcntl(fd, F_SETPIPE_SZ, pipeBytes), pipeBytes);
        }
        return fd;
    }

    qltest::TempDir dir_;
    qltest::TempDir temp_;
    std::string savedTemp_;
    std::string root_;
    boost::shared_ptr<Quellora::QLDriverFilesystem> filesystem_;
};

}  // namespace standin

#endif
