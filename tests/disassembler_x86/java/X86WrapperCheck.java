// Drives the generated Java wrappers of libQLDisassemblerX86 for the tests:
//   decode <file> <start address, hex> <64|32>  prints the result and one line per record
//   objects                                     exercises records, shared pointers and vectors
//   exceptions                                  prints the exception each misuse raises
//   gone                                        prints what calls on empty and deleted objects raise
import java.nio.file.Files;
import java.nio.file.Paths;
import org.quellora.disassembler.x86.*;

public class X86WrapperCheck {
    static {
        System.loadLibrary("QLDisassemblerX86");
    }

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "decode": decode(args[1], Long.parseUnsignedLong(args[2], 16), args[3].equals("64")); break;
            case "objects": objects(); break;
            case "exceptions": exceptions(); break;
            case "gone": gone(); break;
            default: throw new IllegalArgumentException(args[0]);
        }
    }

    static String line(long address, long length, String mnemonic, String operands) {
        return Long.toUnsignedString(address, 16) + " " + length + " " + mnemonic + "|" + operands;
    }

    // Reads the records three ways in turn: through the pointer's own
    // accessors, through get() and through the dereference operators.
    static void decode(String file, long start, boolean is64Bit) throws Exception {
        byte[] code = Files.readAllBytes(Paths.get(file));
        QLDisassemblyX86JNISharedPtrVector records = new QLDisassemblyX86JNISharedPtrVector();
        boolean ok = QLDisassemblerX86Lib.disassemble(start, code, code.length, is64Bit, records);
        System.out.println("result " + ok + " " + records.size());
        for (int i = 0; i < records.size(); ++i) {
            QLDisassemblyX86JNISharedPtr p = records.get(i);
            switch (i % 3) {
                case 0: System.out.println(line(p.address(), p.length(), p.mnemonic(), p.operands())); break;
                case 1: {
                    QLDisassemblyX86JNI r = p.get();
                    System.out.println(line(r.address(), r.length(), r.mnemonic(), r.operands()));
                    break;
                }
                default: {
                    QLDisassemblyX86JNI r = p.__ref__();
                    QLDisassemblyX86JNI s = p.__deref__();
                    System.out.println(line(r.address(), s.length(), r.mnemonic(), s.operands()));
                }
            }
            p.delete();
        }
        records.delete();
    }

    static void objects() {
        QLDisassemblyX86JNI empty = new QLDisassemblyX86JNI();
        System.out.println("empty " + line(empty.address(), empty.length(), empty.mnemonic(), empty.operands()));
        QLDisassemblyX86JNI full = new QLDisassemblyX86JNI("Mov", "eax, 0x1", 0xffffffff80001000L, 4000000000L);
        System.out.println("full " + line(full.address(), full.length(), full.mnemonic(), full.operands()));

        QLDisassemblyX86JNISharedPtrVector three = new QLDisassemblyX86JNISharedPtrVector(3);
        System.out.println("sized " + three.size() + " " + three.isEmpty() + " " + (three.get(2).get() == null));
        three.reserve(100);
        System.out.println("reserved " + (three.capacity() >= 100) + " " + three.size());
        three.clear();
        System.out.println("cleared " + three.size() + " " + three.isEmpty());

        // A record taken from the vector outlives the vector.
        QLDisassemblyX86JNISharedPtrVector records = new QLDisassemblyX86JNISharedPtrVector();
        byte[] code = {(byte) 0x55, (byte) 0x48, (byte) 0x89, (byte) 0xe5, (byte) 0xc3};
        QLDisassemblerX86Lib.disassemble(0x401000L, code, code.length, true, records);
        QLDisassemblyX86JNISharedPtr second = records.get(1);
        records.set(0, records.get(2));
        System.out.println("set " + records.get(0).mnemonic() + " " + records.get(2).mnemonic());
        records.add(new QLDisassemblyX86JNISharedPtr());
        System.out.println("added " + records.size() + " " + (records.get(3).get() == null));
        records.clear();
        records.delete();
        System.out.println("kept " + line(second.address(), second.length(), second.mnemonic(), second.operands()));
        second.reset();
        System.out.println("reset " + (second.get() == null));

        // Only the given count of bytes is decoded.
        QLDisassemblyX86JNISharedPtrVector part = new QLDisassemblyX86JNISharedPtrVector();
        System.out.println("partial " + QLDisassemblerX86Lib.disassemble(0, code, 1, true, part) + " " + part.size());
        System.out.println("none " + QLDisassemblerX86Lib.disassemble(0, code, 0, true, part) + " " + part.size());
    }

    interface Action {
        void run();
    }

    static void expect(String name, Action action) {
        try {
            action.run();
            System.out.println(name + " none");
        } catch (RuntimeException e) {
            System.out.println(name + " " + e.getClass().getName() + " " + e.getMessage());
        }
    }

    static void exceptions() {
        byte[] code = {(byte) 0x90, (byte) 0xc3};
        QLDisassemblyX86JNISharedPtrVector records = new QLDisassemblyX86JNISharedPtrVector();
        expect("null-vector", () -> QLDisassemblerX86Lib.disassemble(0, code, 2, true, null));
        expect("null-code", () -> QLDisassemblerX86Lib.disassemble(0, null, 2, true, records));
        expect("long-count", () -> QLDisassemblerX86Lib.disassemble(0, code, 3, true, records));
        expect("negative-count", () -> QLDisassemblerX86Lib.disassemble(0, code, -1, true, records));
        expect("get-empty", () -> records.get(0));
        QLDisassemblerX86Lib.disassemble(0, code, 2, true, records);
        expect("get-end", () -> records.get(2));
        expect("get-negative", () -> records.get(-1));
        expect("set-end", () -> records.set(2, new QLDisassemblyX86JNISharedPtr()));
        expect("add-null", () -> records.add(null));
        expect("null-text", () -> new QLDisassemblyX86JNI(null, "", 0, 0));
        expect("size-after", () -> System.out.println("size " + records.size()));
    }

    // Empty pointers the API itself makes, and objects after delete().
    static void gone() {
        QLDisassemblyX86JNISharedPtr empty = new QLDisassemblyX86JNISharedPtr();
        expect("empty-mnemonic", () -> empty.mnemonic());
        expect("empty-operands", () -> empty.operands());
        expect("empty-address", () -> empty.address());
        expect("empty-length", () -> empty.length());
        expect("empty-ref", () -> empty.__ref__());
        // Meaningful on an empty pointer.
        expect("empty-get", () -> System.out.println("get " + empty.get()));
        expect("empty-deref", () -> System.out.println("deref " + empty.__deref__()));
        expect("empty-reset", () -> empty.reset());
        QLDisassemblyX86JNISharedPtrVector three = new QLDisassemblyX86JNISharedPtrVector(3);
        expect("element-mnemonic", () -> three.get(1).mnemonic());
        expect("element-length", () -> three.get(2).length());

        QLDisassemblyX86JNISharedPtrVector records = new QLDisassemblyX86JNISharedPtrVector();
        byte[] code = {(byte) 0x90, (byte) 0xc3};
        QLDisassemblerX86Lib.disassemble(0, code, 2, true, records);
        QLDisassemblyX86JNISharedPtr first = records.get(0);
        QLDisassemblyX86JNI record = first.get();
        record.delete();
        first.delete();
        records.delete();
        three.delete();
        empty.delete();
        expect("deleted-record", () -> record.mnemonic());
        expect("deleted-pointer-get", () -> first.get());
        expect("deleted-pointer-length", () -> first.length());
        expect("deleted-vector-size", () -> records.size());
        expect("deleted-vector-get", () -> records.get(0));
        expect("deleted-vector-add", () -> records.add(new QLDisassemblyX86JNISharedPtr()));
        expect("deleted-vector-decode", () -> QLDisassemblerX86Lib.disassemble(0, code, 2, true, records));
        expect("deleted-again", () -> records.delete());
    }
}
