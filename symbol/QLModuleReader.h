// Abstract base of the executable-format readers. One reader stands for one
// image (a whole file or one archive member): it holds the image's bytes and
// the facts the format reader finds in its headers, owns the image's
// sections, and answers, as their owner, the questions that sections and
// symbols ask on first use.
#ifndef QLSYMBOL_QLMODULEREADER_H
#define QLSYMBOL_QLMODULEREADER_H

#include "QLSymbol/QLSymbolExport.h"

#include <cstdint>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "QLCore/QLArchitecture.h"
#include "QLCore/QLModuleId.h"
#include "QLCore/QLPropertyMap.h"
#include "QLSection.h"
#include "QLSectionOwner.h"
#include "QLSymbolOwner.h"

namespace Quellora {

class QLSYMBOL_EXPORT QLModuleReader : public QLSectionOwner, public QLSymbolOwner, private boost::noncopyable {
public:
    typedef std::vector<boost::shared_ptr<QLSection>> Sections;

    // Set when QL_MODULE_READER_DEBUG is present as the library loads: every
    // reader made afterwards logs the DEBUG details of its work.
    static bool moduleReaderDebug_;

    // path: the file that holds the image; data and size: the image's bytes,
    // which the module keeps alive as long as the reader and every blob made
    // from them; ownerReader: the module's reader when this one reads a
    // separate debug file, else null; archiveOffset: offset of the image in
    // its file; archiveAddress: where the sections of a relocatable archive
    // member are laid out from; archiveSectionIndex: index within the module
    // of the image's first section.
    QLModuleReader(const std::string& path, const QLModuleId& moduleId, const void* data, unsigned long size,
                   const QLModuleReader* ownerReader, long archiveOffset, unsigned long archiveAddress,
                   int archiveSectionIndex, bool debug);
    ~QLModuleReader() override;

    const unsigned char* moduleData() const { return moduleData_; }
    unsigned long moduleDataSize() const { return moduleDataSize_; }
    const std::string& path() const { return path_; }
    const QLModuleId& moduleId() const { return *moduleId_; }
    QLArchitecture architecture() const { return architecture_; }
    bool needSwap() const { return needSwap_; }
    bool is64Bit() const { return is64Bit_; }
    bool isRelocatable() const { return isRelocatable_; }
    int type() const { return type_; }
    bool isDebugFile() const { return isDebugFile_; }
    bool debug() const { return debug_; }
    const unsigned long& baseAddress() const { return baseAddress_; }
    const long& baseFileOffset() const { return baseFileOffset_; }
    const long& baseArchiveOffset() const { return baseArchiveOffset_; }
    const unsigned long& baseArchiveAddress() const { return baseArchiveAddress_; }
    int baseArchiveSectionIndex() const { return baseArchiveSectionIndex_; }
    const QLModuleReader* ownerReader() const { return ownerReader_; }

    virtual const QLPropertyMap& properties() const;
    virtual QLPropertyMap& mutableProperties();
    // The image's sections in section order.
    virtual const Sections& sections() const;

protected:
    // Written by the format reader while it is constructed.
    const bool debug_;
    const unsigned char* const moduleData_;
    const unsigned long moduleDataSize_;
    const std::string path_;
    const QLModuleId* const moduleId_;
    QLArchitecture architecture_;
    bool needSwap_;
    bool is64Bit_;
    bool isRelocatable_;
    int type_;
    unsigned long baseAddress_;
    long baseFileOffset_;
    const long baseArchiveOffset_;
    const unsigned long baseArchiveAddress_;
    const int baseArchiveSectionIndex_;
    QLPropertyMap properties_;
    Sections sections_;
    const QLModuleReader* const ownerReader_;
    const bool isDebugFile_;
    // Taken by the format reader's loaders.
    mutable boost::recursive_mutex lock_;
};

}  // namespace Quellora

#endif
