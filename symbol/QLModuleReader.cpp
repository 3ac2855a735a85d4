#include "QLModuleReader.h"

#include <cstdlib>

namespace Quellora {

bool QLModuleReader::moduleReaderDebug_ = std::getenv("QL_MODULE_READER_DEBUG") != nullptr;

QLModuleReader::QLModuleReader(const std::string& path, const QLModuleId& moduleId, const void* data,
                               unsigned long size, const QLModuleReader* ownerReader, long archiveOffset,
                               unsigned long archiveAddress, int archiveSectionIndex, bool debug)
    : debug_(debug || moduleReaderDebug_),
      moduleData_(static_cast<const unsigned char*>(data)),
      moduleDataSize_(size),
      path_(path),
      moduleId_(&QLModuleId::uniqueModuleId(moduleId)),
      architecture_(QLArchitectureUnknown),
      needSwap_(false),
      is64Bit_(false),
      isRelocatable_(false),
      type_(0),
      baseAddress_(0),
      baseFileOffset_(0),
      baseArchiveOffset_(archiveOffset),
      baseArchiveAddress_(archiveAddress),
      baseArchiveSectionIndex_(archiveSectionIndex),
      ownerReader_(ownerReader),
      isDebugFile_(ownerReader != nullptr) {}

QLModuleReader::~QLModuleReader() = default;

const QLPropertyMap& QLModuleReader::properties() const {
    return properties_;
}

QLPropertyMap& QLModuleReader::mutableProperties() {
    return properties_;
}

const QLModuleReader::Sections& QLModuleReader::sections() const {
    return sections_;
}

}  // namespace Quellora
