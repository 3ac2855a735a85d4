// Drives the generated Java wrappers of libQLSymbol for the tests:
//   sections <path>              the sections openModule finds, one per line
//   symbols <path> <file>        the symbol at each hexadecimal address of the file
//   rangemap                     fills a map of sections and prints its answers
//   ids <path>                   identifiers made in Java, with their fields
//   blobs                        byte blobs and property maps, round trips
//   machine                      processor counts and machine descriptions
//   errors                       the exception each misuse raises
//   deleted <path>               what a call on an object after delete() raises
//   lookups <path> <file> <n> [<w>]  n rounds of the symbols look-ups, timed
//                                after w rounds (default n) untimed
//   repeats <path> <file>        repeated and concurrent look-ups, and after changes
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.List;
import org.quellora.symbol.*;

public class SymbolWrapperCheck {
    static {
        System.loadLibrary("QLSymbol");
    }

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "sections": sections(args[1]); break;
            case "symbols": symbols(args[1], args[2]); break;
            case "rangemap": rangeMap(); break;
            case "ids": ids(args[1]); break;
            case "blobs": blobs(); break;
            case "machine": machine(); break;
            case "errors": errors(); break;
            case "deleted": deleted(args[1]); break;
            case "lookups":
                lookups(args[1], args[2], Integer.parseInt(args[3]),
                        Integer.parseInt(args.length > 4 ? args[4] : args[3]));
                break;
            case "repeats": repeats(args[1], args[2]); break;
            default: throw new IllegalArgumentException(args[0]);
        }
    }

    static String hex(long value) {
        return Long.toUnsignedString(value, 16);
    }

    static void sections(String path) {
        QLModule module = QLSymbolLib.openModule(path);
        QLSectionSharedPtrVector sections = module.sections();
        for (int i = 0; i < sections.size(); ++i) {
            QLSection s = sections.get(i);
            QLRangeUInt64 address = s.addressRange();
            System.out.println(s.sectionId().index() + "|" + s.name() + "|" + hex(address.location()) + "|"
                               + hex(address.length()) + "|" + hex(s.fileOffsetRange().location()));
        }
    }

    static long[] addresses(String file) throws Exception {
        List<String> lines = Files.readAllLines(Paths.get(file));
        long[] result = new long[lines.size()];
        for (int i = 0; i < result.length; ++i) result[i] = Long.parseUnsignedLong(lines.get(i), 16);
        return result;
    }

    // "address name start" for the symbol that holds the address, "address -"
    // when none does.
    static String lookUp(QLModule module, long address) {
        QLRangeUInt64 sectionRange = new QLRangeUInt64();
        QLSection section = module.sectionAtDefaultAddress(address, sectionRange);
        if (section == null) return hex(address) + " -";
        long base = section.addressRange().location();
        QLRangeInt32 range = new QLRangeInt32();
        QLSymbol symbol = section.symbolAtSectionOffset((int) (address - base), range, true);
        if (symbol == null) return hex(address) + " -";
        return hex(address) + " " + symbol.mangledName() + " " + hex(base + range.location());
    }

    static void symbols(String path, String file) throws Exception {
        QLModule module = QLSymbolLib.openModule(path);
        for (long address : addresses(file)) System.out.println(lookUp(module, address));
    }

    // The same calls as the C++ side of the test, answer for answer.
    static void rangeMap() {
        QLModuleId module = QLModuleId.uniqueModuleId(QLFileId.uniqueFileId("/jni/map"),
                                                      QLArchitecture.QLArchitectureX86_64);
        String[] names = {".text", ".data", ".kernel"};
        long[] starts = {0x1000L, 0x3000L, 0xffffffff81000000L};
        long[] lengths = {0x1000L, 0x800L, 0x10000L};
        QLSection[] sections = new QLSection[3];
        QLRangeUInt64SectionSharedPtrMap map = new QLRangeUInt64SectionSharedPtrMap();
        for (int i = 0; i < 3; ++i) {
            sections[i] = new QLSection(QLSectionId.uniqueSectionId(module, i + 1), names[i],
                                        QLSection.getATTRIBUTE_ALLOCATED(), new QLRangeUInt64(starts[i], lengths[i]),
                                        new QLRangeInt64(0, lengths[i]));
            map.setValueForRange(sections[i], sections[i].addressRange());
        }
        System.out.println("size " + map.size() + " " + map.isEmpty());
        long[] probes = {0x0L, 0x1000L, 0x1fffL, 0x2000L, 0x2800L, 0x3000L, 0x37ffL, 0x3800L, 0xffffffff81000010L,
                         0xffffffffffffffffL};
        for (long at : probes) {
            QLSection s = map.valueForLocation(at);
            QLRangeUInt64 exact = map.rangeForLocation(at);
            QLRangeUInt64 near = map.rangeForLocation(at, false);
            System.out.println("at " + hex(at) + " " + (s == null ? "-" : s.name()) + " " + range(exact) + " "
                               + range(near) + " " + map.containsValueForLocation(at) + " "
                               + range(map.rangeBeforeLocation(at)) + " " + range(map.rangeAfterLocation(at)));
        }
        System.out.println("enclosing " + range(map.enclosingRange()));
        QLRangeUInt64Vector inRange = new QLRangeUInt64Vector();
        map.getRangesInRange(new QLRangeUInt64(0x1800L, 0x2000L), inRange);
        StringBuilder line = new StringBuilder("in");
        for (int i = 0; i < inRange.size(); ++i) line.append(" ").append(range(inRange.get(i)));
        System.out.println(line);
        map.removeValue(sections[1]);
        QLSectionSharedPtrVector values = new QLSectionSharedPtrVector();
        map.SWIG_getValues(values);
        line = new StringBuilder("after-remove " + map.size());
        for (int i = 0; i < values.size(); ++i) line.append(" ").append(values.get(i).name());
        System.out.println(line);
        QLRangeUInt64Vector ranges = new QLRangeUInt64Vector();
        map.SWIG_getRanges(ranges);
        QLRangeUInt64SectionSharedPtrMap copy = new QLRangeUInt64SectionSharedPtrMap(ranges, values);
        copy.addOffset(0x100L);
        System.out.println("copy " + copy.size() + " " + range(copy.enclosingRange()) + " "
                           + copy.valueForLocation(0x1000L + 0x100L).name());
        map.clear();
        System.out.println("cleared " + map.size() + " " + map.isEmpty());
        System.out.println("empty-range " + range(QLRangeUInt64.getEMPTY_RANGE()));
    }

    static String range(QLRangeUInt64 r) {
        return "[" + hex(r.location()) + "," + hex(r.end()) + ")";
    }

    static void ids(String path) {
        QLFileId file = QLFileId.uniqueFileId(path);
        QLModuleId module = QLModuleId.uniqueModuleId(file, QLArchitecture.QLArchitectureX86_64);
        QLSectionId section = QLSectionId.uniqueSectionId(module, 3);
        QLSymbolId symbol = QLSymbolId.uniqueSymbolId(section, 0x40);
        System.out.println("file " + file.path() + " " + file.order() + " " + file.isValid() + " "
                           + file.isAbsolutePath() + " " + file.pathParent() + " " + file.pathLeaf() + " "
                           + file.pathLeafBase() + " " + file.pathExtension() + " "
                           + file.isSystemPath(QLOperatingSystem.QLOperatingSystemLinux));
        System.out.println("module " + module.asFileId().path() + " " + module.architecture().swigValue() + " "
                           + module.isValid());
        System.out.println("section " + section.asModuleId().asFileId().order() + " " + section.index() + " "
                           + section.isValid());
        System.out.println("symbol " + symbol.asSectionId().index() + " " + symbol.sectionOffset() + " "
                           + symbol.asModuleId().architecture().swigValue() + " " + symbol.isValid());
        QLProcessId init = QLSymbolLib.QLProcessIdFromNativeIdentifier(1);
        System.out.println("process " + init.nativeIdentifier() + " " + init.order() + " " + init.isValid());
        QLThreadId thread = QLSymbolLib.QLThreadIdFromNativeIdentifier(init, 1);
        System.out.println("thread " + thread.nativeIdentifier() + " " + thread.order() + " "
                           + thread.asProcessId().nativeIdentifier());
        QLProcessId self = QLProcessId.currentProcessId();
        System.out.println("self " + (self.nativeIdentifier() == QLSymbolLib.GetProcessNativeIdentifier()) + " "
                           + self.isValid());
        System.out.println("processor " + QLProcessorId.uniqueProcessorId(init.asSystemId(), 2).index());
        System.out.println("disk " + QLDiskId.uniqueDiskId(init.asSystemId(), "vda").name());
        System.out.println("network " + QLNetworkId.uniqueNetworkId(init.asSystemId(), "eth0").name());
        System.out.println("invalid " + QLModuleId.invalidModuleId().isValid() + " "
                           + QLSymbolId.invalidSymbolId().isValid());
    }

    static String hexBytes(byte[] bytes, int count) {
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < count; ++i) out.append(String.format("%02x", bytes[i] & 0xff));
        return out.toString();
    }

    static void blobs() {
        byte[] all = new byte[256];
        for (int i = 0; i < 256; ++i) all[i] = (byte) i;
        QLData data = new QLData(all, all.length);
        all[0] = 42;  // the blob holds its own copy
        byte[] back = new byte[256];
        System.out.println("copied " + data.size() + " " + data.getBytes(back, back.length) + " "
                           + hexBytes(back, 4) + " " + hexBytes(new byte[] {back[255]}, 1));
        data.setBytes(new byte[] {(byte) 0xde, (byte) 0xad}, 2);
        data.setSize(3);
        byte[] three = new byte[8];
        System.out.println("resized " + data.size() + " " + data.getBytes(three, three.length) + " "
                           + hexBytes(three, 3));
        System.out.println("sized " + new QLData(5).size() + " empty " + QLData.getEMPTY_DATA_PTR().size());

        QLPropertyMap map = new QLPropertyMap();
        String text = "gr\u00fc\u00dfe \u20ac \ud83d\ude00 \u0000 end";
        map.setStringForKey(text, "k\u00e9y");
        map.setStringForKey("two", "second");
        System.out.println("text " + map.stringForKey("k\u00e9y").equals(text) + " " + map.hasValueForKey("second")
                           + " " + map.hasValueForKey("none") + " [" + map.stringForKey("none") + "]");
        QLStringVector keys = new QLStringVector();
        map.getKeys(keys);
        System.out.println("keys " + keys.size() + " " + map.eraseKey("second") + " " + map.eraseKey("second") + " "
                           + map.isEmpty());
        map.clear();
        System.out.println("cleared " + map.isEmpty());
    }

    static void machine() {
        QLHardwareInfo hardware = QLHardwareInfo.currentHardwareInfo();
        QLProcessorInfoSharedPtrVector processors = hardware.processors();
        System.out.println("count " + QLSymbolLib.LocalMachineProcessorCount() + " " + hardware.processorCount() + " "
                           + processors.size());
        QLProcessorInfo first = processors.get(0);
        System.out.println("first " + QLSymbolLib.ProcessorToString(first.type()) + " " + first.isValid() + " "
                           + first.clockFrequency());
        System.out.println("type " + QLSymbolLib.ProcessorToString(QLHardwareInfo.currentProcessorType()));
        QLMachineInfo machine = hardware.machineInfo();
        System.out.println("memory " + machine.memorySize() + " " + machine.pageSize());
        System.out.println("arch " + QLSymbolLib.ArchitectureToString(QLSymbolLib.LocalMachineArchitecture()));
        System.out.println("kernel " + QLSymbolLib.LocalMachineKernelVersion());
    }

    interface Call {
        void run() throws Exception;
    }

    static void report(String what, Call call) {
        try {
            call.run();
            System.out.println(what + " none");
        } catch (Throwable e) {
            String message = e.getMessage() == null ? "" : e.getMessage();
            // Only the first line: a library exception goes on with its place and call stack.
            int end = message.indexOf('\n');
            System.out.println(what + " " + e.getClass().getName() + " " + (end < 0 ? message : message.substring(0, end)));
        }
    }

    static void errors() {
        report("null-text", () -> QLSymbolLib.openModule(null));
        report("null-reference", () -> QLModuleId.uniqueModuleId(null, QLArchitecture.QLArchitectureX86_64));
        report("null-id", () -> QLModuleId.uniqueModuleId(null));
        report("null-array", () -> new QLData(null, 0));
        report("long-count", () -> new QLData(new byte[2], 3));
        report("negative-count", () -> new QLData(4).getBytes(new byte[2], -1));
        QLSectionSharedPtrVector vector = new QLSectionSharedPtrVector();
        report("get-empty", () -> vector.get(0));
        report("get-negative", () -> vector.get(-1));
        report("set-end", () -> vector.set(0, new QLSection()));
        report("missing", () -> System.out.print(QLSymbolLib.openModule("/nonexistent/jni/module") == null ? ""
                                                                                                      : "found "));
        QLModuleId id = QLModuleId.uniqueModuleId(QLFileId.uniqueFileId("/jni/duplicate"),
                                                  QLArchitecture.QLArchitectureX86_64);
        QLModule.registerModule(new QLModule(id, "/jni/duplicate", 0, "duplicate"));
        report("duplicate", () -> QLModule.registerModule(new QLModule(id, "/jni/duplicate", 0, "duplicate")));
        report("invalid", () -> QLModule.registerModule(new QLModule()));
    }

    // One object of each kind of wrapped class, deleted, then called: plain
    // classes, classes held by shared pointer, owners of cached look-ups,
    // templates, vectors and identifiers.
    static void deleted(String path) {
        QLModule module = QLSymbolLib.openModule(path);
        QLSection section = module.sections().get(1);
        QLPropertyMap properties = new QLPropertyMap();
        QLData data = new QLData(4);
        QLRangeInt32 range = new QLRangeInt32(1, 2);
        QLRangeUInt64IntMap map = new QLRangeUInt64IntMap();
        QLSourceLocationMapInt32 lines = new QLSourceLocationMapInt32();
        QLStringVector strings = new QLStringVector(2);
        QLFileId file = new QLFileId(path);
        for (Object o : new Object[] {module, section, properties, data, range, map, lines, strings, file}) {
            try {
                o.getClass().getMethod("delete").invoke(o);
            } catch (ReflectiveOperationException e) {
                throw new RuntimeException(e);
            }
        }
        report("module-name", () -> module.name());
        report("module-lookup", () -> module.sectionAtDefaultAddress(0, new QLRangeUInt64()));
        report("section-name", () -> section.name());
        report("section-lookup", () -> section.symbolAtSectionOffset(0, new QLRangeInt32()));
        report("properties-set", () -> properties.setStringForKey("v", "k"));
        report("data-size", () -> data.size());
        report("range-length", () -> range.length());
        report("map-size", () -> map.size());
        report("lines-empty", () -> lines.empty());
        report("strings-get", () -> strings.get(0));
        report("file-path", () -> file.path());
        report("delete-again", () -> module.delete());
    }

    // n warm-up rounds for the compiler, then n timed rounds.
    // Look-ups answer the same Java object for the same C++ object, from any
    // thread, and a new one once the old is deleted or the owner changed.
    static void repeats(String path, String file) throws Exception {
        QLModule module = QLSymbolLib.openModule(path);
        long[] all = addresses(file);
        String[] answers = new String[all.length];
        boolean same = true;
        QLRangeUInt64 sectionRange = new QLRangeUInt64();
        QLRangeInt32 range = new QLRangeInt32();
        for (int i = 0; i < all.length; ++i) {
            answers[i] = lookUp(module, all[i]);
            QLSection section = module.sectionAtDefaultAddress(all[i], sectionRange);
            if (section == null) continue;
            int offset = (int) (all[i] - sectionRange.location());
            QLSymbol symbol = section.symbolAtSectionOffset(offset, range);
            same &= section == module.sectionAtDefaultAddress(all[i], sectionRange)
                    && symbol == section.symbolAtSectionOffset(offset, range);
        }
        System.out.println("repeat-same " + same);

        Thread[] threads = new Thread[4];
        boolean[] agree = new boolean[threads.length];
        for (int t = 0; t < threads.length; ++t) {
            final int index = t;
            threads[t] = new Thread(() -> {
                boolean ok = true;
                for (int round = 0; round < 2; ++round)
                    for (int i = 0; i < all.length; ++i) ok &= lookUp(module, all[i]).equals(answers[i]);
                agree[index] = ok;
            });
            threads[t].start();
        }
        boolean allAgree = true;
        for (int t = 0; t < threads.length; ++t) {
            threads[t].join();
            allAgree &= agree[t];
        }
        System.out.println("threads-agree " + allAgree);

        // A deleted answer is not answered again.
        QLSection section = null;
        QLSymbol symbol = null;
        int offset = 0;
        for (int i = 0; symbol == null; ++i) {
            section = module.sectionAtDefaultAddress(all[i], sectionRange);
            offset = (int) (all[i] - sectionRange.location());
            symbol = section == null ? null : section.symbolAtSectionOffset(offset, range);
        }
        String name = symbol.mangledName();
        symbol.delete();
        QLSymbol again = section.symbolAtSectionOffset(offset, range);
        System.out.println("deleted-new " + (again != symbol && again.mangledName().equals(name)));

        // A section whose symbols were replaced answers the new symbol.
        QLModuleId moduleId = QLModuleId.uniqueModuleId(QLFileId.uniqueFileId("/jni/repeats"),
                                                        QLArchitecture.QLArchitectureX86_64);
        QLSectionId sectionId = QLSectionId.uniqueSectionId(moduleId, 1);
        QLSection own = new QLSection(sectionId, ".own", QLSection.getATTRIBUTE_ALLOCATED(),
                                      new QLRangeUInt64(0x1000L, 0x100L), new QLRangeInt64(0, 0x100L));
        own.mutableSymbolMap().setValueForRange(ownSymbol(sectionId, "first"), new QLRangeInt32(0x10, 0x20));
        QLSymbol first = own.symbolAtSectionOffset(0x18, range);
        boolean firstAgain = first == own.symbolAtSectionOffset(0x18, range);
        QLRangeInt32SymbolSharedPtrMap replaced = new QLRangeInt32SymbolSharedPtrMap();
        replaced.setValueForRange(ownSymbol(sectionId, "second"), new QLRangeInt32(0x10, 0x20));
        own.setSymbolMap(replaced);
        QLSymbol second = own.symbolAtSectionOffset(0x18, range);
        System.out.println("replaced " + first.mangledName() + " " + second.mangledName() + " " + firstAgain + " "
                           + (own.symbolAtSectionOffset(0x40, range) == null));

        // Look-ups while another thread swaps the symbols answer one of them.
        QLRangeInt32SymbolSharedPtrMap[] maps = {new QLRangeInt32SymbolSharedPtrMap(), replaced};
        maps[0].setValueForRange(ownSymbol(sectionId, "first"), new QLRangeInt32(0x10, 0x20));
        Thread swapper = new Thread(() -> {
            for (int i = 0; i < 5000; ++i) own.setSymbolMap(maps[i & 1]);
        });
        swapper.start();
        boolean named = true;
        QLRangeInt32 swapRange = new QLRangeInt32();
        while (swapper.isAlive()) {
            QLSymbol s = own.symbolAtSectionOffset(0x18, swapRange);
            named &= s != null && (s.mangledName().equals("first") || s.mangledName().equals("second"))
                     && swapRange.location() == 0x10 && swapRange.length() == 0x20;
        }
        swapper.join();
        System.out.println("swapped " + named);
    }

    static QLSymbol ownSymbol(QLSectionId section, String name) {
        return new QLSymbol(QLSymbolId.uniqueSymbolId(section, 0x10), name, QLSymbol.QLSymbolType.QLSymbolTypeText,
                            QLSymbol.QLSymbolVisibility.QLSymbolVisibilityGlobal, QLArchitecture.QLArchitectureX86_64);
    }

    static void lookups(String path, String file, int rounds, int warmUp) throws Exception {
        QLModule module = QLSymbolLib.openModule(path);
        module.loadAllSymbols();
        long[] all = addresses(file);
        long found = 0;
        long lookups = 0;
        long best = Long.MAX_VALUE;
        QLRangeUInt64 sectionRange = new QLRangeUInt64();
        QLRangeInt32 range = new QLRangeInt32();
        for (int round = 0; round < warmUp + rounds; ++round) {
            if (round == warmUp) found = 0;
            long start = System.nanoTime();
            for (long address : all) {
                QLSection section = module.sectionAtDefaultAddress(address, sectionRange);
                if (section == null) continue;
                QLSymbol symbol = section.symbolAtSectionOffset((int) (address - sectionRange.location()), range);
                if (symbol != null) ++found;
            }
            long took = System.nanoTime() - start;
            if (round < warmUp) continue;
            lookups += took;
            best = Math.min(best, took);
        }
        // A native call that does nearly nothing, for the cost of the crossing.
        QLRangeUInt64 empty = new QLRangeUInt64();
        long sum = 0;
        long calls = (long) rounds * all.length;
        for (long i = 0; i < calls; ++i) sum += empty.location();
        long start = System.nanoTime();
        for (long i = 0; i < calls; ++i) sum += empty.location();
        long crossing = System.nanoTime() - start;
        System.out.println("found " + found + " " + sum);
        System.out.println("lookup-ns " + (double) lookups / calls);
        System.out.println("lookup-best-ns " + (double) best / all.length);
        System.out.println("call-ns " + (double) crossing / calls);
    }
}
