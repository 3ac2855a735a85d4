// Platform utilities: file and directory tests, reads and writes, the
// process-wide temporary and home directories, and file CRCs; questions about
// the running machine, its time and its Linux processes and kernel.
#ifndef QLCORE_QLPLATFORM_H
#define QLCORE_QLPLATFORM_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/ptime.hpp>

#include "QLCore/QLArchitecture.h"
#include "QLCore/QLOperatingSystem.h"
#include "QLCore/QLProcessor.h"

namespace Quellora {

// Tests and attributes (follow symbolic links; never log or throw).
QLCORE_EXPORT bool FileExists(const std::string& path);
QLCORE_EXPORT bool FileCanRead(const std::string& path);
QLCORE_EXPORT bool FileCanWrite(const std::string& path);
QLCORE_EXPORT bool FileCanExecute(const std::string& path);
QLCORE_EXPORT uint32_t FileModeFlags(const std::string& path);
QLCORE_EXPORT bool DirectoryExists(const std::string& path);
QLCORE_EXPORT bool DirectoryCanRead(const std::string& path);
QLCORE_EXPORT int64_t FileSizeBytes(const std::string& path);
QLCORE_EXPORT int64_t FileAccessedTimeSinceISOEpoch(const std::string& path);
QLCORE_EXPORT int64_t FileModifiedTimeSinceISOEpoch(const std::string& path);
QLCORE_EXPORT int64_t FileCreatedTimeSinceISOEpoch(const std::string& path);
QLCORE_EXPORT boost::posix_time::ptime FileAccessedTime(const std::string& path);
QLCORE_EXPORT boost::posix_time::ptime FileModifiedTime(const std::string& path);
QLCORE_EXPORT boost::posix_time::ptime FileCreatedTime(const std::string& path);

// Files.
QLCORE_EXPORT bool FileCreate(const std::string& path);
QLCORE_EXPORT bool FileRemove(const std::string& path);
QLCORE_EXPORT bool FileCopy(const std::string& source, const std::string& destination);
QLCORE_EXPORT bool FileReadString(const std::string& path, std::string& output);
QLCORE_EXPORT bool FileWriteString(const std::string& path, const std::string& text);
template <typename T>
QLCORE_EXPORT bool FileReadInteger(const std::string& path, T& output);
template <typename T>
QLCORE_EXPORT bool FileWriteInteger(const std::string& path, T value);
QLCORE_EXPORT uint32_t FileCrc32(const std::string& path);

// Directories.
QLCORE_EXPORT bool DirectoryCreate(const std::string& path);
QLCORE_EXPORT bool DirectoryRemove(const std::string& path, bool recursive);
QLCORE_EXPORT bool SetWorkingDirectory(const std::string& path);
QLCORE_EXPORT std::string GetWorkingDirectory();
QLCORE_EXPORT const std::string& GetHomeDirectory();

// The temporary directory and entries made in it.
QLCORE_EXPORT const std::string& GetTempDirectory();
QLCORE_EXPORT bool SetTempDirectory(const std::string& path);
QLCORE_EXPORT bool CreateTempFile(std::string& output, const std::string& prefix);
QLCORE_EXPORT bool CreateTempDirectory(std::string& output, const std::string& prefix);
QLCORE_EXPORT bool RemoveTempFiles(const std::string& prefix);
QLCORE_EXPORT bool RemoveTempDirectories(const std::string& prefix);

// The running machine (memory, processors, architecture, virtual machine).
QLCORE_EXPORT uint64_t LocalMachineMemory();
QLCORE_EXPORT uint32_t LocalMachineProcessorCount();
QLCORE_EXPORT uint64_t LocalMachineProcessorFrequency();
QLCORE_EXPORT QLProcessor LocalMachineProcessorType();
QLCORE_EXPORT QLArchitecture LocalMachineArchitecture();
QLCORE_EXPORT QLOperatingSystem LocalMachineOperatingSystem();
QLCORE_EXPORT bool LocalMachineIsVM();
// The guest-tool step of LocalMachineIsVM on its own: true when the guest
// tool is present, the process has effective user id 0 and the tool reports a
// host version.
QLCORE_EXPORT bool _LocalMachineProbeGuestTool();

// Nanoseconds since 1970-01-01 00:00:00 UTC; never decreasing in a process.
QLCORE_EXPORT uint64_t TimeNanos();
// Fills out[2], out[1], out[0] with the major, minor and patch numbers.
QLCORE_EXPORT void ParseVersionString(const std::string& version, int out[3]);
// 1 when a is the newer version, -1 when it is the older, 0 when equal.
QLCORE_EXPORT int CompareVersions(const std::string& a, const std::string& b);

// Processes and kernel of the running Linux system.
QLCORE_EXPORT int GetProcessNativeIdentifier();
QLCORE_EXPORT uint32_t GetRealUserIdentifier();
QLCORE_EXPORT uint32_t GetRealGroupIdentifier();
QLCORE_EXPORT uint32_t GetEffectiveUserIdentifier();
QLCORE_EXPORT uint32_t GetEffectiveGroupIdentifier();
QLCORE_EXPORT bool IsProcessRunning(int pid);
QLCORE_EXPORT std::string GetProcessExecutablePath(int pid);
QLCORE_EXPORT std::string GetProcessName(int pid);
QLCORE_EXPORT const std::string& LocalMachineKernelVersion();
QLCORE_EXPORT int GetRestrictedKernelPointers();
QLCORE_EXPORT bool SetRestrictedKernelPointers(int value);
QLCORE_EXPORT uint64_t LocalMachineCurrentProcessorFrequency();
QLCORE_EXPORT const boost::posix_time::ptime& LocalMachineBootTime();

extern template bool FileReadInteger<uint64_t>(const std::string&, uint64_t&);
extern template bool FileReadInteger<int>(const std::string&, int&);
extern template bool FileWriteInteger<int>(const std::string&, int);

}  // namespace Quellora

#endif
