// A module that the module tests build from a path or from memory and fill
// with table readers, as a format's module would; it shows its image.
#ifndef QLTESTS_READERMODULE_H
#define QLTESTS_READERMODULE_H

#include <string>

#include "TableReader.h"

namespace SymbolTest {

using namespace Quellora;

class ReaderModule : public QLModule {
public:
    ReaderModule(const QLModuleId& id, const std::string& path, long offset, const std::string& name = "")
        : QLModule(id, path, offset, name) {}
    ReaderModule(const QLModuleId& id, const void* bytes, unsigned long size, const std::string& name = "")
        : QLModule(id, bytes, size, name) {}

    const unsigned char* image() const { return imageBytes_; }
    unsigned long imageSize() const { return imageSize_; }
    bool mapped() const { return mapping_ != nullptr; }

    // Attaches the reader and appends its sections.
    void attach(const boost::shared_ptr<TableReader>& reader) {
        addReader(reader);
        Sections all = sections();
        all.insert(all.end(), reader->sections().begin(), reader->sections().end());
        setSections(all);
    }
    void setVersion(const std::string& version) { version_ = version; }
    void setBase(unsigned long address, long fileOffset) {
        baseAddress_ = address;
        baseFileOffset_ = fileOffset;
    }
};

}  // namespace SymbolTest

#endif
