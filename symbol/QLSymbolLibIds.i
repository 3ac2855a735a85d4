// Identifiers: processes and threads (with their native-id look-ups),
// processors, disks and networks, files, and the module, section and symbol
// ids below them. The unique... functions answer the one interned object of
// an identifier, which lives to the end of the process; the machine's own
// system id reaches Java only as an opaque handle, from asSystemId().

namespace Quellora {

class QLSystemId;

class QLProcessId {
public:
    QLProcessId();
    QLProcessId(const QLSystemId& system, int pid, unsigned long order);
    const QLSystemId& asSystemId() const;
    int nativeIdentifier() const;
    uint64_t order() const;
    bool isValid() const;
    static const QLProcessId& uniqueProcessId(const QLProcessId& process);
    static const QLProcessId& uniqueProcessId(const QLSystemId& system, int pid, unsigned long order);
    static const QLProcessId& invalidProcessId();
    static const QLProcessId& currentProcessId();
};

class QLThreadId {
public:
    QLThreadId();
    QLThreadId(const QLProcessId& process, long tid, unsigned long order);
    const QLProcessId& asProcessId() const;
    const QLSystemId& asSystemId() const;
    long nativeIdentifier() const;
    uint64_t order() const;
    bool isValid() const;
    static const QLThreadId& uniqueThreadId(const QLThreadId& thread);
    static const QLThreadId& uniqueThreadId(const QLProcessId& process, long tid, unsigned long order);
    static const QLThreadId& invalidThreadId();
    static const QLThreadId& currentThreadId();
};

const QLProcessId& QLProcessIdFromNativeIdentifier(int pid);
const QLThreadId& QLThreadIdFromNativeIdentifier(const QLProcessId& process, int64_t tid);

class QLProcessorId {
public:
    QLProcessorId();
    QLProcessorId(const QLSystemId& system, int index);
    const QLSystemId& asSystemId() const;
    int index() const;
    bool isValid() const;
    static const QLProcessorId& uniqueProcessorId(const QLProcessorId& processor);
    static const QLProcessorId& uniqueProcessorId(const QLSystemId& system, int index);
    static const QLProcessorId& invalidProcessorId();
};

class QLDiskId {
public:
    QLDiskId();
    QLDiskId(const QLSystemId& system, const std::string& name);
    const QLSystemId& asSystemId() const;
    const std::string& name() const;
    bool isValid() const;
    static const QLDiskId& uniqueDiskId(const QLDiskId& disk);
    static const QLDiskId& uniqueDiskId(const QLSystemId& system, const std::string& name);
    static const QLDiskId& invalidDiskId();
};

class QLNetworkId {
public:
    QLNetworkId();
    QLNetworkId(const QLSystemId& system, const std::string& name);
    const QLSystemId& asSystemId() const;
    const std::string& name() const;
    bool isValid() const;
    static const QLNetworkId& uniqueNetworkId(const QLNetworkId& network);
    static const QLNetworkId& uniqueNetworkId(const QLSystemId& system, const std::string& name);
    static const QLNetworkId& invalidNetworkId();
};

class QLFileId {
public:
    QLFileId();
    QLFileId(const QLSystemId& system, const std::string& path, const unsigned long& order);
    QLFileId(const std::string& path);
    const QLSystemId& asSystemId() const;
    const std::string& path() const;
    uint64_t order() const;
    bool isValid() const;
    bool isAbsolutePath() const;
    std::string pathParent() const;
    std::string pathExtension() const;
    std::string pathLeafBase() const;
    std::string pathLeaf() const;
    bool isSystemPath(const QLOperatingSystem& os) const;
    static const QLFileId& uniqueFileId(const QLFileId& file);
    static const QLFileId& uniqueFileId(const std::string& path);
    static const QLFileId& invalidFileId();
};

class QLModuleId {
public:
    QLModuleId();
    QLModuleId(const QLFileId& file, const QLArchitecture& architecture);
    const QLFileId& asFileId() const;
    const QLSystemId& asSystemId() const;
    const QLArchitecture& architecture() const;
    bool isValid() const;
    static const QLModuleId& uniqueModuleId(const QLModuleId& module);
    static const QLModuleId& uniqueModuleId(const QLFileId& file, const QLArchitecture& architecture);
    static const QLModuleId& invalidModuleId();
};

class QLSectionId {
public:
    QLSectionId();
    QLSectionId(const QLModuleId& module, int index);
    const QLModuleId& asModuleId() const;
    const QLFileId& asFileId() const;
    const QLSystemId& asSystemId() const;
    int index() const;
    bool isValid() const;
    static const QLSectionId& uniqueSectionId(const QLSectionId& section);
    static const QLSectionId& uniqueSectionId(const QLModuleId& module, int index);
    static const QLSectionId& invalidSectionId();
};

class QLSymbolId {
public:
    QLSymbolId();
    QLSymbolId(const QLSectionId& section, const int& offset);
    const QLSectionId& asSectionId() const;
    const QLModuleId& asModuleId() const;
    const QLSystemId& asSystemId() const;
    const int& sectionOffset() const;
    bool isValid() const;
    static const QLSymbolId& uniqueSymbolId(const QLSymbolId& symbol);
    static const QLSymbolId& uniqueSymbolId(const QLSectionId& section, const int& offset);
    static const QLSymbolId& invalidSymbolId();
};

}  // namespace Quellora

%template(QLModuleIdVector) std::vector<Quellora::QLModuleId>;
%template(QLSymbolIdVector) std::vector<Quellora::QLSymbolId>;
%template(QLFileIdVector) std::vector<Quellora::QLFileId>;
