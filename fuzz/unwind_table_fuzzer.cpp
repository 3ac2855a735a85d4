// Fuzz target: the reader of a file's .eh_frame_hdr placement (ELF and
// program headers, the header's encodings and entry count). Every read is
// bounds-checked; an accepted table must fit in the bytes, and the unwinder's
// description of any mapping must point into the header's segment.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "QLUnwindTableLinux.h"
#include "FuzzCheck.h"

namespace {

constexpr char kCheckSubject[] = "unwind table";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Quellora::QLUnwindTableLinux table;
    if (!table.parse(data, size)) return 0;
    CHECK(table.fdeCount() > 0, "empty table accepted");
    CHECK(table.fdeCount() <= size / 8, "table larger than the file");
    CHECK(!table.loads().empty(), "no loads");
    const Quellora::QLUnwindTableLinux::Load& load = table.loads().front();
    unw_dyn_info_t info;
    const uint64_t base = 0x7f0000000000ull;
    if (table.dynamicInfo(base, load.offset & ~uint64_t(0xfff), info)) {
        CHECK(info.format == UNW_INFO_FORMAT_REMOTE_TABLE, "format");
        CHECK(info.u.rti.table_data - info.u.rti.segbase == table.tableOffset(), "table not behind the header");
        CHECK(info.u.rti.table_len == table.fdeCount(), "entry count");
    }
    return 0;
}
