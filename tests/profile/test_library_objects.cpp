// The test binary links the objects of libQLProfile to reach its private classes:
// it must then never load the shared library as well, or the process would
// hold two copies of its registries.
#include <gtest/gtest.h>

#include <string>

#include "Files.h"

TEST(LibraryObjects, SharedLibraryIsNotLoadedBesideTheObjects) {
    const std::string maps = qltest::readFile("/proc/self/maps");
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps.find("/libQLProfile.so"), std::string::npos) << maps;
}
