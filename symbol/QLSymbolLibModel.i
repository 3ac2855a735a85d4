// The module model: symbols, labels, relocation entries, sections and their
// maps, modules and their registry, debug-info file records, source files,
// and the module functions of the front end (openModule and the bundle
// functions). Accessors that hand out a part of an object (its property
// map, symbol map, labels) answer a view that is valid while the Java
// object of its owner is alive. The address look-ups of modules and sections
// answer the Java object they answered before for the same C++ object (see
// QLSymbolLibLookups.i).

%include "QLSymbolLibLookups.i"

QL_LOOKUP_CACHE(Quellora::QLSection, QLSymbol, long swigLookupAddress;)
QL_LOOKUP_CACHE(Quellora::QLModule, QLSection, )
%typemap(javacode) Quellora::QLSymbol %{
  long swigLookupAddress;
%}

namespace Quellora {

class QLReloc {
public:
    QLReloc();
    QLReloc(const int& offset, const unsigned long& addend, const unsigned long& info, const unsigned int& order,
            const std::string& symbolName, const int& symbolSectionIndex, const unsigned long& symbolValue,
            const unsigned long& symbolInfo);
    const int& getOffset() const;
    const unsigned long& getAddend() const;
    const unsigned long& getInfo() const;
    const unsigned int& getOrder() const;
    const std::string& getSymbolName() const;
    const int& getSymbolSectionIndex() const;
    const unsigned long& getSymbolValue() const;
    const unsigned long& getSymbolInfo() const;
};

}  // namespace Quellora

%template(QLRelocVector) std::vector<Quellora::QLReloc>;

namespace Quellora {

class QLSymbol {
public:
    enum QLSymbolType {
        QLSymbolTypeUnknown = -1,
        QLSymbolTypeOther = 0,
        QLSymbolTypeText = 1,
        QLSymbolTypeData = 2,
    };
    enum QLSymbolVisibility {
        QLSymbolVisibilityUnknown = -1,
        QLSymbolVisibilityGlobal = 0,
        QLSymbolVisibilityLocal = 1,
        QLSymbolVisibilityScavenged = 2,
    };

    %immutable;
    static const std::string PROPERTY_CONTAINS_THUMB_INSTRUCTIONS;
    static const std::string PROPERTY_DECLARED_BUT_NOT_INLINED;
    %mutable;

    QLSymbol();
    QLSymbol(const QLSymbolId& id, const std::string& mangledName, QLSymbolType type, QLSymbolVisibility visibility,
             QLArchitecture architecture);
    void setSymbolId(const QLSymbolId& id);
    const QLSymbolId& symbolId() const;
    const std::string& mangledName() const;
    std::string demangledName() const;
    QLSymbolType type() const;
    QLSymbolVisibility visibility() const;
    QLRange<unsigned long> addressRange() const;
    QLRange<int> sectionOffsetRange() const;
    void setData(const boost::shared_ptr<QLData>& data);
    boost::shared_ptr<QLData> data() const;
    QLArchitecture architecture() const;
    const QLSourceLocationMap<int>& sourceLocationMap() const;
    QLSourceLocationMap<int>& mutableSourceLocationMap();
    bool haveSourceLocationInfo() const;
    const std::vector<QLReloc>& relocationEntries() const;
    std::vector<QLReloc>& mutableRelocationEntries();
    bool haveRelocationEntries() const;
    const QLPropertyMap& properties() const;
    QLPropertyMap& mutableProperties();

    static unsigned int maxDataSize();
    static bool demangleSymbolName(const QLModuleId& moduleId, const std::string& mangledName, std::string& out);
    static std::string demangleSymbolName(const QLModuleId& moduleId, const std::string& mangledName);
    static void registerSymbol(const boost::shared_ptr<QLSymbol>& symbol);
    static boost::shared_ptr<QLSymbol> symbolWithId(const QLSymbolId& id);
    static void flushRegisteredSymbols();
    static void getSymbolIdsForSystem(std::vector<QLSymbolId>& ids, const QLSystemId& system);
};

}  // namespace Quellora

%template(QLSymbolSharedPtrVector) std::vector<boost::shared_ptr<Quellora::QLSymbol> >;
%template(QLRangeInt32SymbolSharedPtrMap) Quellora::QLRangeMap<int, boost::shared_ptr<Quellora::QLSymbol> >;
%template(QLRangeUInt32SymbolSharedPtrMap) Quellora::QLRangeMap<unsigned int, boost::shared_ptr<Quellora::QLSymbol> >;
%template(QLRangeInt64SymbolSharedPtrMap) Quellora::QLRangeMap<long, boost::shared_ptr<Quellora::QLSymbol> >;
%template(QLRangeUInt64SymbolSharedPtrMap) Quellora::QLRangeMap<unsigned long, boost::shared_ptr<Quellora::QLSymbol> >;

namespace Quellora {

class QLLabel {
public:
    QLLabel();
    QLLabel(const QLSectionId& sectionId, int sectionOffset, const std::string& mangledName,
            QLSymbol::QLSymbolType type, QLSymbol::QLSymbolVisibility visibility);
    void setSectionId(const QLSectionId& id);
    const QLSectionId& sectionId() const;
    const int& sectionOffset() const;
    const std::string& mangledName() const;
    const std::string& demangledName() const;
    QLSymbol::QLSymbolType type() const;
    QLSymbol::QLSymbolVisibility visibility() const;
    unsigned long address() const;
};

}  // namespace Quellora

%template(QLLabelSharedPtrVector) std::vector<boost::shared_ptr<Quellora::QLLabel> >;

QL_CACHED_LOOKUP(Quellora::QLSection, Quellora::QLSymbol, QLSymbol, symbolAtSectionOffset)

namespace Quellora {

class QLSection {
public:
    %immutable;
    static const unsigned int ATTRIBUTE_ALLOCATED;
    static const unsigned int ATTRIBUTE_READABLE;
    static const unsigned int ATTRIBUTE_WRITABLE;
    static const unsigned int ATTRIBUTE_EXECUTABLE;
    static const unsigned int ATTRIBUTE_NO_FILE_CONTENTS;
    static const std::string PROPERTY_SECTION_TYPE;
    %mutable;

    QLSection();
    QLSection(const QLSectionId& id, const std::string& name, const unsigned int& attributes,
              const QLRange<unsigned long>& addressRange, const QLRange<long>& fileOffsetRange);
    void setSectionId(const QLSectionId& id);
    void setName(const std::string& name);
    void setSegment(const std::string& segment);
    void setaddressRange(const QLRange<unsigned long>& range);
    void setFileOffsetRange(const QLRange<long>& range);
    void setAttributes(const unsigned int& attributes);
    boost::shared_ptr<QLSymbol> symbolAtSectionOffset(int offset, QLRange<int>& range, bool scavenge) const;
    boost::shared_ptr<QLSymbol> symbolAtSectionOffset(int offset, QLRange<int>& range) const;
    void loadAllSymbols();
    const QLRangeMap<int, boost::shared_ptr<QLSymbol> >& symbolMap() const;
    QLRangeMap<int, boost::shared_ptr<QLSymbol> >& mutableSymbolMap();
    void setSymbolMap(const QLRangeMap<int, boost::shared_ptr<QLSymbol> >& map);
    const std::vector<boost::shared_ptr<QLLabel> >& labels() const;
    std::vector<boost::shared_ptr<QLLabel> >& mutableLabels();
    void setLabels(const std::vector<boost::shared_ptr<QLLabel> >& labels);
    const QLSectionId& sectionId() const;
    const std::string& name() const;
    const std::string& segment() const;
    QLRange<unsigned long> addressRange() const;
    QLRange<long> fileOffsetRange() const;
    const unsigned int& attributes() const;
    const QLPropertyMap& properties() const;
    QLPropertyMap& mutableProperties();
    static boost::shared_ptr<QLSection> sectionWithId(const QLSectionId& id);
};

}  // namespace Quellora

QL_CACHED_LOOKUP_END(Quellora::QLSection)

%template(QLSectionSharedPtrVector) std::vector<boost::shared_ptr<Quellora::QLSection> >;
%template(QLRangeInt32SectionSharedPtrMap) Quellora::QLRangeMap<int, boost::shared_ptr<Quellora::QLSection> >;
%template(QLRangeUInt32SectionSharedPtrMap) Quellora::QLRangeMap<unsigned int, boost::shared_ptr<Quellora::QLSection> >;
%template(QLRangeInt64SectionSharedPtrMap) Quellora::QLRangeMap<long, boost::shared_ptr<Quellora::QLSection> >;
%template(QLRangeUInt64SectionSharedPtrMap)
    Quellora::QLRangeMap<unsigned long, boost::shared_ptr<Quellora::QLSection> >;

namespace Quellora {

class QLDebugInfoFile {
public:
    enum {
        PROBLEM_NONE = 0,
        PROBLEM_SAME_AS_MODULE = 1,
        PROBLEM_NOT_FOUND = 2,
        PROBLEM_UNREADABLE = 3,
        PROBLEM_MISMATCH = 4,
        PROBLEM_CRC_MISMATCH = 5,
    };
    QLDebugInfoFile();
    QLDebugInfoFile(const QLModuleId& moduleId, const std::string& buildId, const std::string& debugLink,
                    uint32_t expectedCrc32, const std::string& path);
    const QLModuleId& moduleId() const;
    void setModuleId(const QLModuleId& id);
    const std::string& buildId() const;
    void setBuildId(const std::string& buildId);
    const std::string& debugLink() const;
    void setDebugLink(const std::string& debugLink);
    uint32_t expectedCrc32() const;
    void setExpectedCrc32(uint32_t crc);
    uint32_t calculatedCrc32() const;
    void setCalculatedCrc32(uint32_t crc);
    const std::string& path() const;
    void setPath(const std::string& path);
    int32_t problem() const;
    void setProblem(int32_t problem);
};

}  // namespace Quellora

%template(QLDebugInfoFileVector) std::vector<Quellora::QLDebugInfoFile>;

QL_CACHED_LOOKUP(Quellora::QLModule, Quellora::QLSection, QLSection, sectionAtModuleOffset)
QL_CACHED_LOOKUP(Quellora::QLModule, Quellora::QLSection, QLSection, sectionAtDefaultAddress)

namespace Quellora {

class QLModule {
public:
    %immutable;
    static const std::string PROPERTY_FILE_FORMAT;
    static const std::string VAL_ELF32;
    static const std::string VAL_ELF64;
    static const std::string VAL_MACHO32;
    static const std::string VAL_MACHO64;
    static const std::string VAL_PE32;
    static const std::string VAL_PE64;
    static const std::string PROPERTY_FILE_TYPE;
    static const std::string ELF_PROPERTY_OS_ABI;
    static const std::string ELF_PROPERTY_OS_ABI_VERSION;
    static const std::string ELF_PROPERTY_GUID;
    static const std::string ELF_PROPERTY_ELF_HEADER_SIZE;
    static const std::string ELF_PROPERTY_PROGRAM_HEADER_SIZE;
    static const std::string ELF_PROPERTY_SECTION_HEADER_SIZE;
    static const std::string MACHO_PROPERTY_UUID;
    %mutable;

    QLModule(const QLModuleId& id, const std::string& path, long offset, const std::string& name);
    QLModule();
    const QLModuleId& moduleId() const;
    std::string modifiedTimeAsString() const;
    const std::string& path() const;
    const std::string& name() const;
    const std::string& version() const;
    unsigned long baseAddress() const;
    long baseFileOffset() const;
    const std::vector<std::string>& undefinedSymbols() const;
    void loadAllSymbols();
    boost::shared_ptr<QLSymbol> symbolWithName(const std::string& name) const;
    const std::vector<QLDebugInfoFile>& debugInfoFiles() const;
    boost::shared_ptr<QLSection> sectionAtModuleOffset(const long& offset, QLRange<long>& range) const;
    boost::shared_ptr<QLSection> sectionAtDefaultAddress(const unsigned long& address,
                                                         QLRange<unsigned long>& range) const;
    const std::vector<boost::shared_ptr<QLSection> >& sections() const;
    void setSections(const std::vector<boost::shared_ptr<QLSection> >& sections);
    const QLRangeMap<long, boost::shared_ptr<QLSection> >& sectionModuleOffsetMap() const;
    const QLRangeMap<unsigned long, boost::shared_ptr<QLSection> >& sectionDefaultAddressMap() const;
    const QLPropertyMap& properties() const;
    QLPropertyMap& mutableProperties();
    static void registerModule(const boost::shared_ptr<QLModule>& module);
    static boost::shared_ptr<QLModule> moduleWithId(const QLModuleId& id);
    static void flushRegisteredModules();
    static void getModuleIdsForSystem(std::vector<QLModuleId>& ids, const QLSystemId& system);
};
QL_CACHED_LOOKUP_END(Quellora::QLModule)

class QLSourceFile {
public:
    QLSourceFile(const QLFileId& fileId, const std::string& path);
    QLSourceFile();
    const QLFileId& sourceFileId() const;
    boost::shared_ptr<QLData> source() const;
    std::string modifiedTimeAsString() const;
    static void registerSourceFile(const boost::shared_ptr<QLSourceFile>& sourceFile);
    static boost::shared_ptr<QLSourceFile> sourceFileWithId(const QLFileId& fileId);
    static void flushRegisteredSourceFiles();
    static void getSourceFileIdsForSystem(std::vector<QLFileId>& ids, const QLSystemId& system);
};

boost::shared_ptr<QLModule> openModule(const std::string& path, const std::string& fileToRead = "",
                                       QLArchitecture architecture = QLArchitectureUnknown);
bool isBundle(const std::string& path);
std::string bundleResourcePath(const std::string& path, const std::string& name, const std::string& type,
                               const std::string& directory);
std::string bundleExecutablePath(const std::string& path);

}  // namespace Quellora
