#include "QLProfile/QLKernelModuleLinux.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>

#include <lzma.h>
#include <sys/mman.h>
#include <zlib.h>
#include <zstd.h>

#include <boost/make_shared.hpp>

#include "QLSymbol/Elf/QLModuleElf.h"
#include "QLCore/Internal/QLDynamicLibrary.h"
#include "QLCore/Internal/QLFileDescriptor.h"
#include "QLCore/Internal/QLHugePageAllocator.h"
#include "QLCore/QLException.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLModuleId.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemId.h"
#include "QLProfile/QLKernelSectionLinux.h"
#include "QLKernelText.h"

namespace Quellora {

boost::unordered_map<std::string, std::string> QLKernelModuleLinux::moduleNamePathMap_(11);
const bool QLKernelModuleLinux::debug_ = std::getenv("QL_KERNEL_MODULE_LINUX_DEBUG") != nullptr;

namespace {

const std::string kImageName("vmlinux");
const std::size_t kCopyBufferSize = 4096;
// A symbol table this large is taken for a kernel image's: it is given room
// for kBulkRoom entries (and names of kBulkNameBytes each) at once.
const std::size_t kBulkSymbols = 4096;
const std::size_t kBulkRoom = std::size_t(1) << 18;
const std::size_t kBulkNameBytes = 32;

// The temporary files of every object still alive. The kernel's module
// objects are held by process-wide registries until the program ends, so
// their destructors may never run: what is left here goes at normal exit.
class TempFileSweeper {
public:
    void add(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        paths_.push_back(path);
    }
    void remove(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        paths_.erase(std::remove(paths_.begin(), paths_.end(), path), paths_.end());
    }
    ~TempFileSweeper() {
        for (const std::string& path : paths_) ::unlink(path.c_str());
    }

private:
    std::mutex mutex_;
    std::vector<std::string> paths_;
};

TempFileSweeper& sweeper() {
    static TempFileSweeper files;
    return files;
}

std::once_flag& initOnce() {
    static std::once_flag once;
    return once;
}

std::string normalisedName(std::string name) {
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

// Exists for the effective user and opens for reading.
bool usable(const std::string& path) { return FileExists(path) && FileCanRead(path); }

std::string hexText(unsigned long value) {
    std::ostringstream os;
    os << std::hex << value;
    return os.str();
}

// Inflates the gzip stream of in into out through fixed buffers; false on a
// read, write or format error and on a stream that ends early.
bool inflateCopy(int in, int out) {
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return false;
    unsigned char input[kCopyBufferSize];
    unsigned char output[kCopyBufferSize];
    bool ended = false;
    bool ok = true;
    bool any = false;
    for (;;) {
        std::size_t got = 0;
        if (!readFully(in, input, sizeof input, got)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        any = true;
        stream.next_in = input;
        stream.avail_in = static_cast<uInt>(got);
        while (ok && stream.avail_in > 0) {
            if (ended) {
                // Another gzip member follows.
                if (inflateReset(&stream) != Z_OK) ok = false;
                ended = false;
                if (!ok) break;
            }
            stream.next_out = output;
            stream.avail_out = sizeof output;
            const int status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) {
                ok = false;
                break;
            }
            const std::size_t produced = sizeof output - stream.avail_out;
            if (produced > 0 && !writeFully(out, output, produced)) ok = false;
            if (status == Z_STREAM_END) ended = true;
        }
        if (!ok) break;
        if (got < sizeof input) break;
    }
    // Flush what the last input left inside the inflater.
    while (ok && any && !ended) {
        stream.next_out = output;
        stream.avail_out = sizeof output;
        const int status = inflate(&stream, Z_FINISH);
        const std::size_t produced = sizeof output - stream.avail_out;
        if (produced > 0 && !writeFully(out, output, produced)) ok = false;
        if (status == Z_STREAM_END)
            ended = true;
        else if (status != Z_OK && status != Z_BUF_ERROR)
            ok = false;
        else if (produced == 0)
            break;
    }
    inflateEnd(&stream);
    return ok && any && ended;
}

// The endings module files have: plain, then compressed as the kernel's
// build can leave them.
enum Compression { NONE, GZIP, XZ, ZSTD };

// The length of the module-file ending of the file name (".ko" and what
// follows it) and its compression; 0 when the name is no module file's.
std::size_t moduleFileEnding(const std::string& leaf, Compression& compression) {
    static const struct {
        const char* ending;
        Compression compression;
    } endings[] = {{".ko.gz", GZIP}, {".ko.xz", XZ}, {".ko.zst", ZSTD}};
    for (const auto& known : endings) {
        const std::size_t length = std::strlen(known.ending);
        if (leaf.size() > length && leaf.compare(leaf.size() - length, length, known.ending) == 0) {
            compression = known.compression;
            return length;
        }
    }
    // Otherwise an extension, from the last dot, that begins with ".ko".
    compression = NONE;
    const std::string::size_type dot = leaf.rfind('.');
    if (dot == std::string::npos || leaf.compare(dot, 3, ".ko") != 0) return 0;
    return leaf.size() - dot;
}

// The most a compressed module file may unpack to.
const std::size_t kMaxUnpackedModule = std::size_t(512) << 20;

// Unpacks the xz streams of in, one after another, into out through fixed
// buffers; false on a read, write or format error, on a stream that ends
// early, and on more than kMaxUnpackedModule bytes.
bool unxzCopy(int in, int out) {
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&stream, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) return false;
    uint8_t input[kCopyBufferSize];
    uint8_t output[kCopyBufferSize];
    lzma_action action = LZMA_RUN;
    std::size_t total = 0;
    bool ok = true;
    bool ended = false;
    while (ok && !ended) {
        if (stream.avail_in == 0 && action == LZMA_RUN) {
            std::size_t got = 0;
            if (!readFully(in, input, sizeof input, got)) {
                ok = false;
                break;
            }
            stream.next_in = input;
            stream.avail_in = got;
            // The decoder is told where the input ends, so that a stream cut
            // short fails instead of waiting for more.
            if (got < sizeof input) action = LZMA_FINISH;
        }
        stream.next_out = output;
        stream.avail_out = sizeof output;
        const lzma_ret status = lzma_code(&stream, action);
        const std::size_t produced = sizeof output - stream.avail_out;
        total += produced;
        if (total > kMaxUnpackedModule || (produced > 0 && !writeFully(out, output, produced))) ok = false;
        if (status == LZMA_STREAM_END)
            ended = true;
        else if (status != LZMA_OK)
            ok = false;
    }
    lzma_end(&stream);
    return ok && ended && total > 0;
}

// libzstd's stream decoder, loaded on first use: a program that never reads
// a zstd-packed module neither maps nor binds it at start.
struct Zstd {
    decltype(&::ZSTD_createDStream) createDStream;
    decltype(&::ZSTD_initDStream) initDStream;
    decltype(&::ZSTD_decompressStream) decompressStream;
    decltype(&::ZSTD_freeDStream) freeDStream;
    decltype(&::ZSTD_isError) isError;
};

void loadZstd(Zstd& zstd) {
    const QLDynamicLibrary library("libzstd.so.1");
    library.bind("ZSTD_createDStream", zstd.createDStream);
    library.bind("ZSTD_initDStream", zstd.initDStream);
    library.bind("ZSTD_decompressStream", zstd.decompressStream);
    library.bind("ZSTD_freeDStream", zstd.freeDStream);
    library.bind("ZSTD_isError", zstd.isError);
}

// Unpacks the zstd frames of in into out through fixed buffers; false on a
// read, write or format error, on a frame that ends early, on more than
// kMaxUnpackedModule bytes, and when libzstd cannot be loaded (with a
// warning; a later call tries again).
bool unzstdCopy(int in, int out) {
    const Zstd* zstd = nullptr;
    try {
        zstd = &QLDynamicLibrary::filledOnce<Zstd, loadZstd>();
    } catch (const QLException& e) {
        QL_LOG_WARNING(e.what());
        return false;
    }
    ZSTD_DStream* const stream = zstd->createDStream();
    if (!stream) return false;
    unsigned char input[kCopyBufferSize];
    unsigned char output[kCopyBufferSize];
    ZSTD_inBuffer source = {input, 0, 0};
    // 0 once a frame is whole and all of it written out.
    std::size_t pending = 1;
    std::size_t total = 0;
    bool ok = !zstd->isError(zstd->initDStream(stream));
    bool atEnd = false;
    while (ok) {
        if (source.pos == source.size && !atEnd) {
            std::size_t got = 0;
            if (!readFully(in, input, sizeof input, got)) {
                ok = false;
                break;
            }
            source = {input, got, 0};
            atEnd = got < sizeof input;
        }
        ZSTD_outBuffer sink = {output, sizeof output, 0};
        pending = zstd->decompressStream(stream, &sink, &source);
        if (zstd->isError(pending)) {
            ok = false;
            break;
        }
        total += sink.pos;
        if (total > kMaxUnpackedModule || (sink.pos > 0 && !writeFully(out, output, sink.pos))) ok = false;
        // Done when the input is used up and the decoder holds nothing
        // more: either a whole frame (pending 0) or one cut short.
        if (atEnd && source.pos == source.size && (pending == 0 || sink.pos < sizeof output)) break;
    }
    zstd->freeDStream(stream);
    return ok && pending == 0 && total > 0;
}

// The unpacked bytes of a compressed module file in an anonymous memory
// file; not open when the file cannot be read or unpacked.
QLFileDescriptor unpackedModule(const std::string& path, Compression compression) {
    const QLFileDescriptor in = QLFileDescriptor::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!in.isOpen()) return QLFileDescriptor();
    QLFileDescriptor out(::memfd_create("quellora-kernel-module", MFD_CLOEXEC));
    if (!out.isOpen()) return QLFileDescriptor();
    const bool unpacked = compression == GZIP ? inflateCopy(in.get(), out.get())
                          : compression == XZ ? unxzCopy(in.get(), out.get())
                                              : unzstdCopy(in.get(), out.get());
    return unpacked ? std::move(out) : QLFileDescriptor();
}

}  // namespace

QLKernelModuleLinux::QLKernelModuleLinux(const std::string& name, const QLRange<unsigned long>& addressRange)
    : QLModule(), addressRange_(addressRange), backingSymbolMap_(11), backingLabelMap_(11) {
    _init();
    name_ = name;
    bool unresolved = false;
    if (name != kImageName) {
        const boost::unordered_map<std::string, std::string>::const_iterator found =
            moduleNamePathMap_.find(normalisedName(name));
        if (found == moduleNamePathMap_.end()) {
            // Kept under a pseudo path, as the image without a file is: the
            // kernel's symbols of the module still resolve.
            QL_LOG_WARNING("unable to resolve module name \"" << name << "\" to path");
            unresolved = true;
        } else {
            path_ = found->second;
            if (debug_) QL_LOG_DEBUG("resolved module name \"" << name << "\" -> " << path_);
        }
    } else {
        findKernelImage();
    }
    makeBackingModule(unresolved);
}

QLKernelModuleLinux::~QLKernelModuleLinux() { _cleanupTempFiles(); }

const std::string& QLKernelModuleLinux::path() const { return path_; }

const QLRange<unsigned long>& QLKernelModuleLinux::addressRange() const { return addressRange_; }

// ---- module files ----

void QLKernelModuleLinux::_init() {
    // A walk that fails leaves the flag unset: the next construction tries
    // again.
    std::call_once(initOnce(), [] {
        const std::string& release = LocalMachineKernelVersion();
        if (release.empty()) return;
        const std::string directory = "/lib/modules/" + release;
        if (!DirectoryExists(directory)) {
            QL_LOG_DEBUG("kernel module directory " << directory << " not found");
            return;
        }
        namespace fs = std::filesystem;
        boost::unordered_map<std::string, std::string> found(11);
        // Directory links are not followed; a subtree this process may not
        // read is passed over.
        fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied);
        for (; it != fs::recursive_directory_iterator(); ++it) {
            std::error_code ec;
            const fs::directory_entry& entry = *it;
            if (!entry.is_regular_file(ec) || ec) continue;
            const std::string leaf = entry.path().filename().string();
            Compression compression;
            const std::size_t ending = moduleFileEnding(leaf, compression);
            if (ending == 0) continue;
            const std::string key = normalisedName(leaf.substr(0, leaf.size() - ending));
            found[key] = entry.path().string();
            if (debug_) QL_LOG_DEBUG("mapped module '" << key << "' -> " << entry.path().string());
        }
        moduleNamePathMap_.swap(found);
    });
}

// ---- kernel image ----

void QLKernelModuleLinux::findKernelImage() {
    // Taken from the environment only when the program runs with its own
    // identity.
    if (const char* value = secure_getenv("VESK_VMLINUX")) {
        const std::string given(value);
        if (usable(given)) {
            path_ = given;
            QL_LOG_DEBUG("using vmlinux at " << path_);
        } else {
            QL_LOG_WARNING("failed to find or open " << given << " for reading");
        }
    }
    const std::string& release = LocalMachineKernelVersion();
    version_ = release;
    if (!path_.empty()) return;
    const std::string candidates[] = {"/usr/lib/debug/lib/modules/" + release + "/vmlinux", "/boot/vmlinux-" + release,
                                      "/boot/vmlinux"};
    for (const std::string& candidate : candidates) {
        if (usable(candidate)) {
            path_ = candidate;
            QL_LOG_DEBUG("using vmlinux at " << path_);
            return;
        }
    }
    std::string compressed = "/boot/vmlinux-" + release + ".gz";
    if (!usable(compressed)) compressed = "/boot/vmlinux.gz";
    if (usable(compressed)) uncompressKernelImage(compressed);
}

bool QLKernelModuleLinux::uncompressKernelImage(const std::string& compressed) {
    std::string temp;
    if (!_createTempFile(temp)) {
        QL_LOG_WARNING("failed to create temp file");
        return false;
    }
    bool copied = false;
    bool opened = false;
    try {
        QLFileDescriptor in = QLFileDescriptor::open(compressed.c_str(), O_RDONLY | O_CLOEXEC);
        if (!in.isOpen()) {
            QL_LOG_WARNING("failed to open " << compressed << " for reading");
        } else {
            QLFileDescriptor out = QLFileDescriptor::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
            if (!out.isOpen()) {
                QL_LOG_WARNING("failed to open " << temp << " for writing");
            } else {
                opened = true;
                copied = inflateCopy(in.get(), out.get());
                if (::close(out.release()) != 0) copied = false;
            }
        }
    } catch (...) {
        copied = false;
    }
    if (!copied) {
        if (opened) QL_LOG_WARNING("exception occurred while uncompressing " << compressed << " to " << temp);
        // No partial image stays behind, nor in use.
        _cleanupTempFiles();
        return false;
    }
    path_ = temp;
    QL_LOG_DEBUG("using vmlinux at " << temp);
    return true;
}

bool QLKernelModuleLinux::_createTempFile(std::string& path) {
    char name[4096];
    std::snprintf(name, sizeof name, "%s", "/var/tmp/quellora-kernelmodule.XXXXXX");
    const int fd = ::mkostemp(name, O_CLOEXEC);
    if (fd < 0) {
        QL_LOG_ERROR("failed to create temp file");
        return false;
    }
    ::close(fd);
    path = name;
    tempFiles_.push_back(path);
    sweeper().add(path);
    return true;
}

void QLKernelModuleLinux::_cleanupTempFiles() {
    for (const std::string& file : tempFiles_) {
        sweeper().remove(file);
        if (FileRemove(file))
            QL_LOG_DEBUG("deleted temp file " << file);
        else
            QL_LOG_WARNING("failed to delete temp file " << file);
    }
    tempFiles_.clear();
}

// ---- identity, backing module and section ----

void QLKernelModuleLinux::makeBackingModule(bool unresolved) {
    const QLArchitecture architecture = LocalMachineArchitecture();
    moduleId_ = &QLModuleId::uniqueModuleId(
        QLFileId::uniqueFileId(QLSystemId::currentSystemId(), name_, LocalMachineBootTime()), architecture);
    modifiedTime_ = LocalMachineBootTime();

    boost::shared_ptr<QLModule> backing;
    if (path_.empty()) {
        // A module whose name found no file has said so already.
        if (name_ != kImageName && !unresolved)
            QL_LOG_WARNING("unknown backing path for kernel module \"" << name_ << "\"  at "
                                                                       << KernelText::RangeText(addressRange_));
        path_ = name_ + "_0x" + hexText(addressRange_.location());
        backing.reset(
            new QLModule(QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(path_), architecture), path_, 0, name_));
    } else {
        const QLModuleId& backingId = QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(path_), architecture);
        Compression compression = NONE;
        if (name_ != kImageName) moduleFileEnding(std::filesystem::path(path_).filename().string(), compression);
        if (compression == NONE) {
            backing.reset(new QLModuleElf(backingId, path_, 0, name_));
        } else {
            // Read unpacked, from memory: the module keeps the file's path.
            const QLFileDescriptor unpacked = unpackedModule(path_, compression);
            if (unpacked.isOpen()) {
                backing.reset(new QLModuleElf(backingId, unpacked.get(), path_, 0, name_));
            } else {
                QL_LOG_WARNING("failed to uncompress kernel module file " << path_);
                backing.reset(new QLModule(backingId, path_, 0, name_));
            }
        }
    }
    if (QLModule::registerOrGetModule(backing) != backing) {
        QL_LOG_WARNING("ignoring backing module for kernel module \""
                       << name_ << "\" due to duplicate module id: " << backing->moduleId());
        return;
    }
    backingModule_ = backing;

    const QLRange<long> fileRange(0, static_cast<long>(addressRange_.length()));
    section_.reset(new QLKernelSectionLinux(
        *this, QLSectionId::uniqueSectionId(moduleId(), 0), name_,
        QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_READABLE | QLSection::ATTRIBUTE_EXECUTABLE, addressRange_,
        fileRange));
    setSections(Sections(1, section_));
    indexBackingModule();
}

void QLKernelModuleLinux::indexBackingModule() {
    const unsigned int wanted = QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_EXECUTABLE;
    for (const boost::shared_ptr<QLSection>& section : backingModule_->sections()) {
        if (!section || (section->attributes() & wanted) != wanted) continue;
        section->loadAllSymbols();
        const QLSection::SymbolMap& symbols = section->symbolMap();
        for (QLSection::SymbolMap::const_iterator it = symbols.begin(); it != symbols.end(); ++it)
            if (it.value()) backingSymbolMap_[it.value()->mangledName()] = it.value();
        for (const boost::shared_ptr<QLLabel>& label : section->labels())
            if (label) backingLabelMap_[label->mangledName()] = label->sectionOffset();
    }
}

// ---- kernel symbols ----

void QLKernelModuleLinux::setAddressRange(const QLRange<unsigned long>& range) {
    bool symbols;
    {
        std::lock_guard<std::recursive_mutex> lock(symbolLock_);
        symbols = !entries_.empty() || !symbolRangeMap_.isEmpty();
    }
    if (symbols && range.location() != addressRange_.location())
        QL_LOG_ERROR("setting new address range for Linux kernel module with existing symbols " << moduleId());
    addressRange_ = range;
    if (section_) {
        section_->setaddressRange(range);
        section_->setFileOffsetRange(QLRange<long>(0, static_cast<long>(range.length())));
    }
}

void QLKernelModuleLinux::_addSymbolAtAddress(uint64_t address, const std::string& name, QLSymbol::QLSymbolType type,
                                              QLSymbol::QLSymbolVisibility visibility) {
    // Without a section nothing would ever resolve to the symbol.
    if (!section_) {
        if (debug_) QL_LOG_DEBUG("no section for " << name_ << " symbol \"" << name << "\"");
        return;
    }
    if (!backingLabelMap_.empty() && backingSymbolMap_.find(name) == backingSymbolMap_.end() &&
        backingLabelMap_.find(name) != backingLabelMap_.end()) {
        if (debug_) QL_LOG_DEBUG("ignoring label " << name << " at 0x" << std::hex << address << std::dec);
        return;
    }
    const int offset = static_cast<int>(static_cast<uint32_t>(address - addressRange_.location()));
    std::lock_guard<std::recursive_mutex> lock(symbolLock_);
    if (symbolState_ != SymbolsAdded || debug_ || names_.size() + name.size() > UINT32_MAX ||
        name.size() > UINT16_MAX || static_cast<int8_t>(type) != type ||
        static_cast<int8_t>(visibility) != visibility) {
        moveSymbolsToMap();
        addSymbolToMap(address, offset, name, type, visibility);
        return;
    }
    // A table past a few thousand symbols (the image's) is given room for
    // many more at once: room never written costs no memory, where growing
    // step by step would write every entry and name again each time.
    // Both on huge pages where they span them: written once, in order.
    if (entries_.size() == entries_.capacity() && entries_.size() >= kBulkSymbols) {
        entries_.reserve(std::max(2 * entries_.size(), kBulkRoom));
        QLAdviseHugePages(entries_.data(), entries_.capacity() * sizeof(SymbolEntry));
    }
    if (names_.size() + name.size() > names_.capacity() && entries_.size() >= kBulkSymbols) {
        names_.reserve(std::max(2 * names_.capacity(), kBulkRoom * kBulkNameBytes));
        QLAdviseHugePages(&names_[0], names_.capacity());
    }
    entries_.push_back(SymbolEntry{offset, 1, static_cast<uint32_t>(names_.size()), static_cast<uint16_t>(name.size()),
                                   static_cast<int8_t>(type), static_cast<int8_t>(visibility)});
    names_ += name;
}

void QLKernelModuleLinux::addSymbolToMap(uint64_t address, int offset, const std::string& name,
                                         QLSymbol::QLSymbolType type, QLSymbol::QLSymbolVisibility visibility) const {
    QLRange<int> range;
    const boost::shared_ptr<QLSymbol>& present = symbolRangeMap_.valueAndRangeForLocation(offset, range, true);
    if (present) {
        if (present->mangledName() == name && present->type() == type && present->visibility() == visibility) {
            if (debug_)
                QL_LOG_DEBUG("skipping duplicate " << name_ << " symbol \"" << name << "\" @ address 0x" << std::hex
                                                   << address << std::dec);
            return;
        }
        if (present->visibility() == QLSymbol::QLSymbolVisibilityGlobal &&
            visibility == QLSymbol::QLSymbolVisibilityGlobal) {
            if (debug_)
                QL_LOG_DEBUG("unable to add " << name_ << " global symbol \"" << name << "\" @ address 0x" << std::hex
                                              << address << std::dec << " due to collision with " << present);
            return;
        }
    }
    // One allocation with its count, and the id interned once.
    const boost::shared_ptr<QLSymbol> symbol =
        boost::make_shared<QLSymbol>(QLSymbol::InternedId(), QLSymbolId::uniqueSymbolId(section_->sectionId(), offset),
                                     name, type, visibility, LocalMachineArchitecture());
    symbolRangeMap_.setValueForRange(symbol, QLRange<int>(offset, 1));
}

std::string QLKernelModuleLinux::entryName(const SymbolEntry& entry) const {
    return names_.substr(entry.nameAt, entry.nameLength);
}

const boost::shared_ptr<QLSymbol>& QLKernelModuleLinux::entrySymbol(std::size_t index) const {
    boost::shared_ptr<QLSymbol>& symbol = madeSymbols_[index];
    if (!symbol) {
        const SymbolEntry& entry = entries_[index];
        symbol = boost::make_shared<QLSymbol>(
            QLSymbol::InternedId(), QLSymbolId::uniqueSymbolId(section_->sectionId(), entry.start), entryName(entry),
            entry.symbolType(), entry.symbolVisibility(), LocalMachineArchitecture());
    }
    return symbol;
}

void QLKernelModuleLinux::moveSymbolsToMap() const {
    if (symbolState_ == SymbolsAdded) {
        for (const SymbolEntry& entry : entries_)
            addSymbolToMap(addressRange_.location() + static_cast<uint32_t>(entry.start), entry.start, entryName(entry),
                           entry.symbolType(), entry.symbolVisibility());
    } else if (symbolState_ == SymbolsInTable) {
        std::vector<std::pair<QLRange<int>, boost::shared_ptr<QLSymbol>>> pairs;
        pairs.reserve(entries_.size());
        for (std::size_t i = 0; i < entries_.size(); ++i) pairs.emplace_back(entries_[i].range(), entrySymbol(i));
        symbolRangeMap_.setValuesForRangesInOrder(pairs);
    }
    symbolState_ = SymbolsInMap;
    entries_ = std::vector<SymbolEntry>();
    madeSymbols_.clear();
}

void QLKernelModuleLinux::makeSymbolTable() {
    // The added entries at one offset in the order they came: the first
    // stays, unless a later one differs from it and either is not global.
    // They mostly come in order already, when no sort (and no room for one)
    // is needed.
    const auto byLocation = [](const SymbolEntry& a, const SymbolEntry& b) { return a.start < b.start; };
    if (!std::is_sorted(entries_.begin(), entries_.end(), byLocation))
        std::stable_sort(entries_.begin(), entries_.end(), byLocation);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const SymbolEntry& entry = entries_[i];
        if (kept > 0 && entries_[kept - 1].start == entry.start) {
            SymbolEntry& present = entries_[kept - 1];
            const bool same =
                present.nameLength == entry.nameLength && present.type == entry.type &&
                present.visibility == entry.visibility &&
                names_.compare(present.nameAt, present.nameLength, names_, entry.nameAt, entry.nameLength) == 0;
            if (same || (present.symbolVisibility() == QLSymbol::QLSymbolVisibilityGlobal &&
                         entry.symbolVisibility() == QLSymbol::QLSymbolVisibilityGlobal))
                continue;
            present = entry;
            continue;
        }
        entries_[kept++] = entry;
    }
    entries_.resize(kept);
    // Stretched over [0, length): the first down to 0, each up to the next,
    // the last up to the end; those outside keep their length of 1.
    const int length = static_cast<int>(addressRange_.length());
    std::size_t first = 0;
    while (first < entries_.size() && entries_[first].start < 0) ++first;
    std::size_t last = first;
    while (last < entries_.size() && entries_[last].start < length) ++last;
    for (std::size_t i = first; i < last; ++i) {
        const int start = i == first ? 0 : entries_[i].start;
        const int end = i + 1 < last ? entries_[i + 1].start : length;
        entries_[i].start = start;
        entries_[i].length = end - start;
    }
    symbolState_ = SymbolsInTable;
}

void QLKernelModuleLinux::_fixSymbolRanges() {
    std::lock_guard<std::recursive_mutex> lock(symbolLock_);
    const int length = static_cast<int>(addressRange_.length());
    // The table holds what a map of non-wrapping entries stretched over a
    // range of positive length would; anything else goes through the map.
    bool plain = symbolState_ == SymbolsAdded && length > 0;
    for (std::size_t i = 0; plain && i < entries_.size(); ++i) plain = entries_[i].start != INT32_MAX;
    if (plain) {
        makeSymbolTable();
        return;
    }
    moveSymbolsToMap();
    symbolRangeMap_.fillGapsInRange(QLRange<int>(0, length));
}

const QLKernelModuleLinux::SymbolRangeMap& QLKernelModuleLinux::symbolRangeMap() const {
    std::lock_guard<std::recursive_mutex> lock(symbolLock_);
    moveSymbolsToMap();
    return symbolRangeMap_;
}

boost::shared_ptr<QLSymbol> QLKernelModuleLinux::symbolAtOffset(int offset, QLRange<int>& range) const {
    std::lock_guard<std::recursive_mutex> lock(symbolLock_);
    if (symbolState_ != SymbolsInTable) {
        moveSymbolsToMap();
        return symbolRangeMap_.valueAndRangeForLocation(offset, range, true);
    }
    // The last entry starting at or below the offset, if it reaches it.
    const auto after = std::upper_bound(entries_.begin(), entries_.end(), offset,
                                        [](int at, const SymbolEntry& entry) { return at < entry.start; });
    if (after != entries_.begin()) {
        const SymbolEntry& entry = *(after - 1);
        if (static_cast<int64_t>(offset) < static_cast<int64_t>(entry.start) + entry.length) {
            range.setValue(entry.start, entry.length);
            return entrySymbol(static_cast<std::size_t>(after - 1 - entries_.begin()));
        }
    }
    range.setValue(0, 0);
    return boost::shared_ptr<QLSymbol>();
}

const boost::shared_ptr<QLSymbol>& QLKernelModuleLinux::_getBackingSymbolForSymbol(const QLSymbol& symbol) const {
    static const boost::shared_ptr<QLSymbol> none;
    if (!backingModule_) {
        if (debug_) QL_LOG_DEBUG("no backing module for " << name_);
        return none;
    }
    const BackingSymbolMap::const_iterator found = backingSymbolMap_.find(symbol.mangledName());
    if (found != backingSymbolMap_.end()) {
        if (found->second->type() == symbol.type()) return found->second;
        if (debug_)
            QL_LOG_DEBUG("mismatched backing symbol type for " << name_ << " symbol " << symbol
                                                               << " != " << found->second);
        return none;
    }
    if (backingLabelMap_.find(symbol.mangledName()) != backingLabelMap_.end()) {
        if (debug_) QL_LOG_DEBUG("only have label for " << name_ << " symbol " << symbol.mangledName());
    } else if (debug_) {
        QL_LOG_DEBUG("unknown backing symbol for " << name_ << " symbol " << symbol.mangledName());
    }
    return none;
}

// ---- symbol owner ----

bool QLKernelModuleLinux::getDataForSymbol(const QLSymbol& symbol, boost::shared_ptr<QLData>& data) const {
    data.reset();
    const boost::shared_ptr<QLSymbol>& backing = _getBackingSymbolForSymbol(symbol);
    if (!backing) return false;
    data = backing->data();
    return true;
}

bool QLKernelModuleLinux::getSourceLocationsForSymbol(const QLSymbol& symbol, QLSourceLocationMap<int>& map) const {
    map.clear();
    const boost::shared_ptr<QLSymbol>& backing = _getBackingSymbolForSymbol(symbol);
    if (!backing) return false;
    map = backing->sourceLocationMap();
    return true;
}

bool QLKernelModuleLinux::haveSourceLocationInfoForSymbol(const QLSymbol& symbol) const {
    const boost::shared_ptr<QLSymbol>& backing = _getBackingSymbolForSymbol(symbol);
    return backing && backing->haveSourceLocationInfo();
}

bool QLKernelModuleLinux::getRelocationEntriesForSymbol(const QLSymbol& symbol, std::vector<QLReloc>& entries) const {
    entries.clear();
    const boost::shared_ptr<QLSymbol>& backing = _getBackingSymbolForSymbol(symbol);
    if (!backing) return false;
    entries = backing->relocationEntries();
    return true;
}

bool QLKernelModuleLinux::haveRelocationEntriesForSymbol(const QLSymbol& symbol) const {
    const boost::shared_ptr<QLSymbol>& backing = _getBackingSymbolForSymbol(symbol);
    return backing && backing->haveRelocationEntries();
}

bool QLKernelModuleLinux::getPropertiesForSymbol(const QLSymbol& symbol, QLPropertyMap& properties) const {
    properties.clear();
    const boost::shared_ptr<QLSymbol>& backing = _getBackingSymbolForSymbol(symbol);
    if (!backing) return false;
    properties = backing->properties();
    return true;
}

}  // namespace Quellora
