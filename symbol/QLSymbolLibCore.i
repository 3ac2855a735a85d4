// Core services the front end reaches through the symbol library: files and
// directories, machine, platform and network queries, architecture,
// operating-system and processor names, byte blobs, property maps, and the
// software, hardware, machine and processor descriptions.

// A text handed back through an argument: the caller passes a String[] of at
// least one element and finds the text in its first element.
%typemap(jni) std::string& OUTPUT "jobjectArray"
%typemap(jtype) std::string& OUTPUT "String[]"
%typemap(jstype) std::string& OUTPUT "String[]"
%typemap(javain) std::string& OUTPUT "$javainput"
%typemap(in) std::string& OUTPUT ($*1_ltype temp) %{
    if (!$input) {
        SWIG_JavaThrowException(jenv, SWIG_JavaNullPointerException, "null array");
        return $null;
    }
    if (jenv->GetArrayLength($input) == 0) {
        SWIG_JavaThrowException(jenv, SWIG_JavaIndexOutOfBoundsException, "array must contain at least 1 element");
        return $null;
    }
    $1 = &temp;
%}
%typemap(argout) std::string& OUTPUT %{
    {
        jstring text = jenv->NewStringUTF(temp$argnum.c_str());
        if (!text)
            return $null;
        jenv->SetObjectArrayElement($input, 0, text);
        jenv->DeleteLocalRef(text);
    }
%}

%apply std::string& OUTPUT { std::string& output, std::string& out };

// byte[] in or out. The array is checked for null when the arguments are
// converted and pinned or copied only after every argument has passed its
// checks; an output array is written back, an input one released unchanged.
%define QL_BYTE_ARRAY(TYPE, MODE)
%typemap(jni) TYPE "jbyteArray"
%typemap(jtype) TYPE "byte[]"
%typemap(jstype) TYPE "byte[]"
%typemap(javain) TYPE "$javainput"
%typemap(in) TYPE %{
    if (!$input) {
        SWIG_JavaThrowException(jenv, SWIG_JavaNullPointerException, "null array");
        return $null;
    }
    $1 = 0;
%}
%typemap(check) TYPE %{
    $1 = ($1_ltype)jenv->GetByteArrayElements($input, 0);
    if (!$1)
        return $null;
%}
%typemap(argout) TYPE %{
    jenv->ReleaseByteArrayElements($input, (jbyte*)$1, MODE);
%}
%typemap(freearg) TYPE ""
%enddef
QL_BYTE_ARRAY(const void* BYTES_IN, JNI_ABORT)
QL_BYTE_ARRAY(void* BYTES_OUT, 0)
%apply const void* BYTES_IN { const void* bytes, const void* source };
%apply void* BYTES_OUT { void* destination };

// A byte count must not reach past its Java array. These handlers set the
// Java exception and fall through, so that the array is still released.
%define QL_CHECKED_BYTE_COUNT(NAME, RESULT, ARRAY, COUNT)
%exception NAME {
    RESULT;
    if (COUNT < 0 || COUNT > (jlong)jenv->GetArrayLength(ARRAY)) {
        SWIG_JavaThrowException(jenv, SWIG_JavaIndexOutOfBoundsException, "length exceeds the byte array");
    } else {
        try {
            $action
        } catch (const std::bad_alloc& e) {
            SWIG_JavaThrowException(jenv, SWIG_JavaOutOfMemoryError, e.what());
        }
    }
}
%enddef

// Architecture, operating-system and processor names, from their own
// headers (the values and the conversions; not the stream operators).
#define QLCORE_EXPORT
%ignore operator<<;
%include "QLCore/QLArchitecture.h"
%include "QLCore/QLOperatingSystem.h"
%include "QLCore/QLProcessor.h"

namespace Quellora {

// Files and directories.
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
bool FileCreate(const std::string& path);
bool FileRemove(const std::string& path);
bool FileCopy(const std::string& source, const std::string& destination);
bool FileReadString(const std::string& path, std::string& output);
bool FileWriteString(const std::string& path, const std::string& text);
uint32_t FileCrc32(const std::string& path);
bool DirectoryCreate(const std::string& path);
bool DirectoryRemove(const std::string& path, bool recursive);
bool SetWorkingDirectory(const std::string& path);
std::string GetWorkingDirectory();
const std::string& GetHomeDirectory();
const std::string& GetTempDirectory();
bool SetTempDirectory(const std::string& path);
bool CreateTempFile(std::string& output, const std::string& prefix);
bool CreateTempDirectory(std::string& output, const std::string& prefix);
bool RemoveTempFiles(const std::string& prefix);
bool RemoveTempDirectories(const std::string& prefix);

// The local machine and time.
uint64_t LocalMachineMemory();
uint32_t LocalMachineProcessorCount();
uint64_t LocalMachineProcessorFrequency();
QLProcessor LocalMachineProcessorType();
QLArchitecture LocalMachineArchitecture();
QLOperatingSystem LocalMachineOperatingSystem();
bool LocalMachineIsVM();
uint64_t TimeNanos();
int CompareVersions(const std::string& a, const std::string& b);

// Linux platform queries.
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

// Network.
bool IsIPv4Address(const std::string& text);
bool IsIPv6Address(const std::string& text);
const std::string& LocalMachineHostName();
const std::vector<std::string>& LocalMachineIpAddresses();
const std::string& LocalMachineUniqueIdentifier();

}  // namespace Quellora


// Byte blobs. A Java array is always copied: its elements are not the
// library's to keep.
%typemap(in, numinputs=0) bool ALWAYS_COPY "$1 = true;"
%apply bool ALWAYS_COPY { bool copy };
QL_CHECKED_BYTE_COUNT(Quellora::QLData::QLData(const void*, uint64_t, bool), result = 0, jarg1, jarg2)
QL_CHECKED_BYTE_COUNT(Quellora::QLData::getBytes, result = 0, jarg2, jarg3)
QL_CHECKED_BYTE_COUNT(Quellora::QLData::setBytes, (void)0, jarg2, jarg3)

namespace Quellora {

class QLData {
public:
    QLData();
    QLData(uint64_t size);
    QLData(const void* bytes, uint64_t size, bool copy);
    uint64_t size() const;
    void setSize(uint64_t size);
    uint64_t getBytes(void* destination, uint64_t length) const;
    void setBytes(const void* source, uint64_t length);
    %immutable;
    static const boost::shared_ptr<QLData> EMPTY_DATA_PTR;
    %mutable;
};

class QLPropertyMap {
public:
    QLPropertyMap();
    void setStringForKey(const std::string& value, const std::string& key);
    bool hasValueForKey(const std::string& key) const;
    const std::string& stringForKey(const std::string& key) const;
    bool isEmpty() const;
    void getKeys(std::vector<std::string>& keys) const;
    bool eraseKey(const std::string& key);
    void clear();
};

class QLMachineInfo {
public:
    QLMachineInfo();
    const std::string& name() const;
    uint64_t memorySize() const;
    uint64_t swapSize() const;
    uint64_t pageSize() const;
    const QLPropertyMap& properties() const;
    static boost::shared_ptr<QLMachineInfo> currentMachineInfo();
};

class QLProcessorInfo {
public:
    QLProcessorInfo();
    QLProcessorInfo(const QLProcessor& type, const std::string& name, const std::string& version,
                    const unsigned long& clockFrequency);
    const QLProcessor& type() const;
    const std::string& name() const;
    const std::string& version() const;
    const unsigned long& clockFrequency() const;
    const QLPropertyMap& properties() const;
    void setType(const QLProcessor& type);
    void setName(const std::string& name);
    void setVersion(const std::string& version);
    void setClockFrequency(const unsigned long& frequency);
    bool isValid() const;
};

}  // namespace Quellora

%template(QLProcessorInfoSharedPtrVector) std::vector<boost::shared_ptr<Quellora::QLProcessorInfo> >;

namespace Quellora {

class QLHardwareInfo {
public:
    QLHardwareInfo();
    const boost::shared_ptr<QLMachineInfo>& machineInfo() const;
    const std::vector<boost::shared_ptr<QLProcessorInfo> >& processors() const;
    uint64_t processorCount() const;
    static boost::shared_ptr<QLHardwareInfo> currentHardwareInfo();
    static QLProcessor currentProcessorType();
};

class QLSoftwareInfo {
public:
    QLSoftwareInfo();
    const std::string& operatingSystemName() const;
    const std::string& operatingSystemVersion() const;
    const std::string& operatingSystemBuild() const;
    const QLPropertyMap& operatingSystemProperties() const;
    const std::string& applicationName() const;
    const std::string& applicationVersion() const;
    const std::string& applicationBuild() const;
    const QLPropertyMap& applicationProperties() const;
    static const boost::shared_ptr<QLSoftwareInfo>& currentSoftwareInfo();
};

}  // namespace Quellora
