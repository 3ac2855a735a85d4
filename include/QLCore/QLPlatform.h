// Platform utilities: file and directory tests, reads and writes, the
// process-wide temporary and home directories, and file CRCs.
#ifndef QLCORE_QLPLATFORM_H
#define QLCORE_QLPLATFORM_H

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

namespace Quellora {

// Tests and attributes (follow symbolic links; never log or throw).
bool FileExists(const std::string& path);
bool FileCanRead(const std::string& path);
bool FileCanWrite(const std::string& path);
bool FileCanExecute(const std::string& path);
uint32_t FileModeFlags(const std::string& path);
bool DirectoryExists(const std::string& path);
bool DirectoryCanRead(const std::string& path);
int64_t FileSizeBytes(const std::string& path);
int64_t FileAccessedTimeSinceISOEpoch(const std::string& path);
int64_t FileModifiedTimeSinceISOEpoch(const std::string& path);
int64_t FileCreatedTimeSinceISOEpoch(const std::string& path);
boost::posix_time::ptime FileAccessedTime(const std::string& path);
boost::posix_time::ptime FileModifiedTime(const std::string& path);
boost::posix_time::ptime FileCreatedTime(const std::string& path);

// Files.
bool FileCreate(const std::string& path);
bool FileRemove(const std::string& path);
bool FileCopy(const std::string& source, const std::string& destination);
bool FileReadString(const std::string& path, std::string& output);
bool FileWriteString(const std::string& path, const std::string& text);
template <typename T>
bool FileReadInteger(const std::string& path, T& output);
template <typename T>
bool FileWriteInteger(const std::string& path, T value);
uint32_t FileCrc32(const std::string& path);

// Directories.
bool DirectoryCreate(const std::string& path);
bool DirectoryRemove(const std::string& path, bool recursive);
bool SetWorkingDirectory(const std::string& path);
std::string GetWorkingDirectory();
const std::string& GetHomeDirectory();

// The temporary directory and entries made in it.
const std::string& GetTempDirectory();
bool SetTempDirectory(const std::string& path);
bool CreateTempFile(std::string& output, const std::string& prefix);
bool CreateTempDirectory(std::string& output, const std::string& prefix);
bool RemoveTempFiles(const std::string& prefix);
bool RemoveTempDirectories(const std::string& prefix);

extern template bool FileReadInteger<uint64_t>(const std::string&, uint64_t&);
extern template bool FileReadInteger<int>(const std::string&, int&);
extern template bool FileWriteInteger<int>(const std::string&, int);

}  // namespace Quellora

#endif
