// Platform utilities: file and directory tests, reads and writes, the
// process-wide temporary and home directories, and file CRCs; questions about
// the running machine, its time and its Linux processes and kernel.
#ifndef QLCORE_QLPLATFORM_H
#define QLCORE_QLPLATFORM_H

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

#include "QLCore/QLArchitecture.h"
#include "QLCore/QLOperatingSystem.h"
#include "QLCore/QLProcessor.h"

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

// The running machine (memory, processors, architecture, virtual machine).
uint64_t LocalMachineMemory();
uint32_t LocalMachineProcessorCount();
uint64_t LocalMachineProcessorFrequency();
QLProcessor LocalMachineProcessorType();
QLArchitecture LocalMachineArchitecture();
QLOperatingSystem LocalMachineOperatingSystem();
bool LocalMachineIsVM();
// The guest-tool step of LocalMachineIsVM on its own: true when the guest
// tool is present, the process has effective user id 0 and the tool reports a
// host version.
bool _LocalMachineProbeGuestTool();

// Nanoseconds since 1970-01-01 00:00:00 UTC; never decreasing in a process.
uint64_t TimeNanos();
// Fills out[2], out[1], out[0] with the major, minor and patch numbers.
void ParseVersionString(const std::string& version, int out[3]);
// 1 when a is the newer version, -1 when it is the older, 0 when equal.
int CompareVersions(const std::string& a, const std::string& b);

// Processes and kernel of the running Linux system.
int GetProcessNativeIdentifier();
uint32_t GetRealUserIdentifier();
uint32_t GetRealGroupIdentifier();
uint32_t GetEffectiveUserIdentifier();
uint32_t GetEffectiveGroupIdentifier();
bool IsProcessRunning(int pid);
std::string GetProcessExecutablePath(int pid);
std::string GetProcessName(int pid);
const std::string& LocalMachineKernelVersion();
int GetRestrictedKernelPointers();
bool SetRestrictedKernelPointers(int value);
uint64_t LocalMachineCurrentProcessorFrequency();
const boost::posix_time::ptime& LocalMachineBootTime();

extern template bool FileReadInteger<uint64_t>(const std::string&, uint64_t&);
extern template bool FileReadInteger<int>(const std::string&, int&);
extern template bool FileWriteInteger<int>(const std::string&, int);

}  // namespace Quellora

#endif
