// The decoder against powerpc-linux-gnu-objdump over real big-endian PowerPC
// code: C sources of the corpus compiled for the 970 with AltiVec (and for
// the Cell PPU) at test time, the cross toolchain's own shared libraries, and
// the eight Cell vector loads and stores assembled at test time.
//
// Normalisation before comparing, on both sides:
//  - operands are split at commas; every number (decimal or hexadecimal,
//    signed or not, also the displacement of "D(rA)") is compared by value;
//  - objdump's condition-register bits "4*cr1+eq" and "eq" are written as the
//    decoder writes them, "cr1_EQ" and "cr0_EQ";
//  - the decoder's branch displacements "$+8" become the target address that
//    objdump prints (the absolute branch forms hold the target itself);
//  - the decoder's two-bit branch hints "++" and "--" are objdump's "+" and "-".
// The differences that remain are listed below with the reason for each.
#include "Capabilities.h"
#include "Commands.h"
#include "Files.h"
#include "QLDisassemblerPowerPC/QLDisassemblerPowerPC.h"
#include "QLDisassemblerPowerPC/QLOpTableEntryPowerPC.h"
#include "TempDir.h"
#include "Text.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace QLDisassemblerLibPowerPC;

namespace {

const char* const kObjdump = "powerpc-linux-gnu-objdump";
const char* const kGcc = "powerpc-linux-gnu-gcc";
const char* const kCpp = "powerpc-linux-gnu-cpp";
const char* const kAs = "powerpc-linux-gnu-as";

// One accepted kind of disagreement. Both expressions must match the whole normalised text,
// mnemonic and operands, so a pattern for a name alone does not cover the same instruction with
// operands. The position in the array matters: Compare takes the first entry that fits and counts
// under its index.
struct Difference {
    const char* ours;     // regular expression over the decoder's normalised text
    const char* objdump;  // regular expression over objdump's normalised text
    const char* reason;
    bool hintOnly = false;  // the texts agree once the decoder's + or - hint is taken away
};

// Reviewed differences by design. Texts are "mnemonic operands" after normalisation.
const Difference kExpectedDifferences[] = {
    // alias choices
    {"(subi|subis|subic|subic\\.) .*", "(addi|addis|addic|addic\\.) .*",
     "add immediate with a negative immediate: the decoder prints subi, subis, subic, subic. with the magnitude"},
    {"sub(c|o|co)?\\.? .*", "subf(c|o|co)?\\.? .*",
     "subtract from: the decoder prints sub, subc, subo, subco with the two sources swapped"},
    {"(rotrwi|extrwi|extlwi|clrlslwi|inslwi|insrwi)\\.? .*", "(rlwinm|rlwimi|rotlwi)\\.? .*",
     "32-bit rotates: the decoder also names rotrwi (shifts above 16), extrwi, extlwi, clrlslwi, inslwi, insrwi"},
    {"(rotrdi|extrdi|extldi|clrlsldi|insrdi)\\.? .*", "(rotldi|rldicl|rldicr|rldic|rldimi)\\.? .*",
     "64-bit rotates: the decoder also names rotrdi (shifts above 32), extrdi, extldi, clrlsldi, insrdi"},
    {"sync", "hwsync", "sync with L = 0: objdump prints the heavyweight name hwsync"},
    {"mtcrf 255,r[0-9]+", "mtcr r[0-9]+", "mtcrf with the full mask: objdump prints mtcr, which the decoder lacks"},
    {"m[ft]spr .*", "m[ft]vrsave .*", "the decoder names only the special-purpose registers of its own table"},
    {"dcbt(st)? .*", "dcbt(st)?ct .*", "objdump names a cache-touch form by its TH field; the decoder prints dcbt"},
    // operand texts
    {"b[a-z]*[+-]( .*)?", "b[a-z]*( .*)?",
     "branch hints: the decoder prints the y bit as + or - (at = 01 and the CTR forms); objdump's power4 "
     "dialect prints only the two-bit hints",
     true},
    {"mtfsb[01]\\.? cr[0-7]_(LT|GT|EQ|SO)", "mtfsb[01]\\.? [0-9]+",
     "mtfsb0 and mtfsb1: the simplified pass writes the FPSCR bit as a condition-register field and bit"},
    {"mtfsfi\\.? cr[0-7],[0-9]+", "mtfsfi\\.? [0-7],[0-9]+", "mtfsfi: the decoder writes its field as cr<n>"},
    // validity
    {"b[a-z]*(lr|ctr)l?\\+( .*)?", "\\.long .*",
     "bclr and bcctr with at = 01, a reserved hint: objdump prints .long, the decoder prints the y bit as +"},
    {"(mffs|mtfsfi)\\.? .*", "\\.long .*",
     "reserved fields set (the newer mffs variants, the W bit of mtfsfi): objdump prints .long, the decoder "
     "does not check those fields"},
    {"dc\\.l .*", "attn", "attn (primary opcode 0) is outside the op table"},
};

std::string ToLower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Succeeds only if the whole token is a number. Base 0 accepts decimal and 0x forms with a sign,
// so -0x0010 and -16 both give -16, and -0 equals 0. A register name such as r3 stops the
// conversion at once and is refused. The value may be overwritten even when the result is false.
bool ParseNumber(const std::string& token, long long& value) {
    if (token.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(token.c_str(), &end, 0);
    if (*end != '\0' || errno != 0) {
        // Values above the signed range come here: 0xFFFFFFFFFFFFFFFF overflows strtoll, is read
        // as unsigned and becomes -1, so it equals a token printed as -1.
        unsigned long long u = std::strtoull(token.c_str(), &end, 0);
        if (*end != '\0') return false;
        value = static_cast<long long>(u);
    }
    // strtoll skips leading blanks, so the first character is checked to refuse a token that
    // starts with one.
    const char c = token[0];
    return std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+';
}

// Brings a token from either side to one spelling; whatever it does not recognise comes back
// unchanged. For example -0x0010(r1) becomes -16(r1), 0x0010 becomes 16 and 4*cr1+eq becomes
// cr1_EQ.
std::string NormaliseToken(std::string token) {
    // "D(rA)": normalise the displacement.
    const size_t paren = token.find('(');
    if (paren != std::string::npos && paren > 0 && token.back() == ')') {
        long long value;
        if (ParseNumber(token.substr(0, paren), value)) return std::to_string(value) + token.substr(paren);
        return token;
    }
    long long value;
    if (ParseNumber(token, value)) return std::to_string(value);
    // objdump's condition-register bits.
    static const std::regex crBit("4\\*cr([0-7])\\+(lt|gt|eq|so|un)");
    std::smatch match;
    // The bit "un" (unordered, after a floating-point compare) is the same fourth bit of the field
    // as "so", and the decoder has only the name SO for it.
    if (std::regex_match(token, match, crBit))
        return "cr" + match[1].str() + "_" +
               (match[2] == "un"            ? std::string("SO")
                : ToLower(match[2]) == "lt" ? "LT"
                : match[2] == "gt"          ? "GT"
                : match[2] == "eq"          ? "EQ"
                                            : "SO");
    // A bit name without a field means field 0.
    if (token == "lt" || token == "gt" || token == "eq" || token == "so" || token == "un") {
        std::string bit = token == "un" ? "SO" : token;
        for (char& c : bit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return "cr0_" + bit;
    }
    return token;
}

// Without operands the result is the bare mnemonic with no blank after it; expressions such as
// "attn" and "hwsync" rely on that.
std::string Join(const std::string& mnemonic, const std::vector<std::string>& operands) {
    std::string text = mnemonic;
    for (size_t i = 0; i < operands.size(); ++i) text += (i == 0 ? " " : ",") + operands[i];
    return text;
}

// An empty text gives no tokens rather than one empty token, which is what lets Join leave out the
// blank. Empty parts between commas are kept, so operand positions do not shift.
std::vector<std::string> SplitOperands(const std::string& text) {
    std::vector<std::string> tokens;
    if (text.empty()) return tokens;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        tokens.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return tokens;
}

// Asks for the simplified pass only, because objdump prints simplified names too. Options are 0,
// so branch displacements arrive as "$" and a signed decimal number, the form parsed below. The
// processor is the 970 for Cell objects as well; costs are discarded here.
std::string OursNormalised(QLDisassemblerPowerPC& decoder, uint32_t word, uint64_t address, bool& valid) {
    char mnemonic[32], operands[32];
    float latency, throughput;
    QLDisasmStructPowerPC record;
    valid = decoder.disassemble(word, POWERPC_970, 0, nullptr, nullptr, mnemonic, operands, latency, throughput,
                                record) == 0;
    std::string mn = mnemonic;
    if (mn.size() > 2 && (mn.compare(mn.size() - 2, 2, "++") == 0 || mn.compare(mn.size() - 2, 2, "--") == 0))
        mn.pop_back();
    // Primary opcodes 16 and 18 are bc and b, and the bit with value 2 marks their absolute forms,
    // where the displacement is already the target.
    const bool absolute = (word >> 26 == 16 || word >> 26 == 18) && (word & 2);
    std::vector<std::string> tokens = SplitOperands(operands);
    for (std::string& token : tokens) {
        if (!token.empty() && token[0] == '$') {
            const long long displacement = std::strtoll(token.c_str() + 1, nullptr, 10);
            // At address 0x1c, "$+8" gives 28 + 8 = 36, which is 0x24. The sum is cut to 32 bits,
            // so a backward branch past address 0 wraps instead of becoming a 64-bit value. The
            // number is written in decimal, as ParseObjdumpLine writes it.
            const uint64_t target = absolute ? static_cast<uint64_t>(displacement) & 0xFFFFFFFFull
                                             : (address + static_cast<uint64_t>(displacement)) & 0xFFFFFFFFull;
            token = std::to_string(target);
        } else {
            token = NormaliseToken(token);
        }
    }
    return Join(mn, tokens);
}

struct Line {
    uint64_t address;
    uint32_t word;
    std::string text;  // normalised objdump text
};

// Parses "  1c:\t40 86 00 08 \tbne     cr1,0x24 <f+0x24>".
bool ParseObjdumpLine(const std::string& line, Line& out) {
    // Only instruction lines have a tab directly after the colon; symbol headings and section
    // titles end here.
    const size_t colon = line.find(":\t");
    if (colon == std::string::npos) return false;
    char* end = nullptr;
    const std::string addressText = line.substr(0, colon);
    out.address = std::strtoull(addressText.c_str(), &end, 16);
    if (*end != '\0' && !std::isspace(static_cast<unsigned char>(*end))) return false;
    const size_t bytesStart = colon + 2;
    // Four bytes in hexadecimal take 11 characters, then come a blank and a tab. Checking these
    // positions keeps out dumps with another byte layout, which would otherwise be read as wrong
    // words.
    if (line.size() < bytesStart + 12) return false;
    unsigned b[4];
    if (std::sscanf(line.c_str() + bytesStart, "%2x %2x %2x %2x", &b[0], &b[1], &b[2], &b[3]) != 4) return false;
    if (line[bytesStart + 11] != ' ' || line.size() < bytesStart + 13 || line[bytesStart + 12] != '\t') return false;
    // The bytes are in big-endian order: 40 86 00 08 becomes 0x40860008.
    out.word = b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
    std::string text = line.substr(bytesStart + 13);
    const size_t comment = text.find(" <");
    if (comment != std::string::npos) text.erase(comment);
    const size_t hash = text.find("\t#");
    if (hash != std::string::npos) text.erase(hash);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    size_t space = text.find_first_of(" \t");
    std::string mnemonic = text.substr(0, space);
    std::string operands;
    if (space != std::string::npos) {
        operands = text.substr(space);
        operands.erase(0, operands.find_first_not_of(" \t"));
    }
    std::vector<std::string> tokens = SplitOperands(operands);
    for (std::string& token : tokens) token = NormaliseToken(token);
    // Branch targets are printed in hexadecimal without a prefix.
    static const std::regex hexTarget("[0-9a-f]+");
    // A target such as 24 looks decimal, so NormaliseToken has already taken it for twenty-four.
    // The last operand is therefore read again in base 16 from the original text, giving 36.
    // Reading the normalised token instead would go wrong for 0x24, which is already 36 by then
    // and would turn into 0x36. Base 16 accepts the text with or without the prefix.
    if (!mnemonic.empty() && mnemonic[0] == 'b' && !tokens.empty() && std::regex_match(tokens.back(), hexTarget)) {
        const size_t last = SplitOperands(operands).size() - 1;
        tokens.back() = std::to_string(std::strtoull(SplitOperands(operands)[last].c_str(), nullptr, 16));
    }
    out.text = Join(mnemonic, tokens);
    return true;
}

// Totals over all files. Each parsed word is counted once as agreed, explained or unexplained, so
// the three add up to words. perDifference is keyed by the index into kExpectedDifferences.
struct Tally {
    size_t words = 0;
    size_t agreed = 0;
    size_t explained = 0;
    std::map<std::string, std::pair<size_t, std::string>> unexplained;  // key -> count, example
    std::map<size_t, size_t> perDifference;
};

// The blank-separated words of a fixed option text.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Disassembles one file with objdump and decodes the same words at the same addresses, adding to
// the tally. It returns void because ASSERT_EQ requires that; when objdump fails, only this file
// is abandoned and the caller goes on with the next.
void Compare(const std::string& file, const std::string& dialect, Tally& tally) {
    QLDisassemblerPowerPC decoder;
    std::vector<std::pair<std::regex, std::regex>> patterns;
    for (const Difference& d : kExpectedDifferences) patterns.emplace_back(std::regex(d.ours), std::regex(d.objdump));
    std::vector<std::string> argv = {kObjdump, "-d"};
    const std::vector<std::string> options = Words(dialect);
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file);
    const qltest::CommandResult dump = qltest::runCommand(argv);
    ASSERT_EQ(dump.status, 0) << file << ": " << dump.err;
    for (const std::string& text : qltest::lines(dump.out)) {
        Line line;
        if (ParseObjdumpLine(text, line)) {
            tally.words++;
            bool valid = false;
            const std::string ours = OursNormalised(decoder, line.word, line.address, valid);
            const bool objdumpValid = line.text.rfind(".long", 0) != 0;
            // When both sides reject a word they agree, even though one writes dc.l and the other
            // .long.
            if (ours == line.text || (!valid && !objdumpValid)) {
                tally.agreed++;
            } else {
                bool found = false;
                for (size_t i = 0; i < patterns.size() && !found; ++i) {
                    bool hintAgrees = true;
                    // The last character of the mnemonic is cut away and the rest must equal
                    // objdump's text: "bne+ cr1,36" becomes "bne cr1,36". The expressions alone
                    // would accept any two branches, so without this a wrong condition or target
                    // would count as explained.
                    if (kExpectedDifferences[i].hintOnly) {
                        std::string stripped = ours;
                        const size_t space = stripped.find(' ');
                        const size_t hint = (space == std::string::npos ? stripped.size() : space) - 1;
                        stripped.erase(hint, 1);
                        hintAgrees = stripped == line.text;
                    }
                    if (hintAgrees && std::regex_match(ours, patterns[i].first) &&
                        std::regex_match(line.text, patterns[i].second)) {
                        found = true;
                        tally.perDifference[i]++;
                    }
                }
                if (found) {
                    tally.explained++;
                } else {
                    // Failures are grouped by the pair of mnemonics, and only the first word of a
                    // group is kept as its example, so one systematic difference does not produce
                    // thousands of messages.
                    const std::string key =
                        ours.substr(0, ours.find(' ')) + " | " + line.text.substr(0, line.text.find(' '));
                    auto& entry = tally.unexplained[key];
                    if (entry.first++ == 0) {
                        char word[16];
                        std::snprintf(word, sizeof(word), "0x%08X", line.word);
                        entry.second = std::string(word) + ": \"" + ours + "\" vs \"" + line.text + "\"";
                    }
                }
            }
        }
    }
}

// Runs a tool; its standard output and error go to `output`.
bool RunTool(const std::vector<std::string>& argv, std::string& output) {
    const qltest::CommandResult r = qltest::runCommand(argv);
    output = r.out + r.err;
    return r.status == 0;
}

// The answer of `cpp -print-...`, without its line end.
std::string CppAnswer(const std::string& option) {
    std::string answer;
    return RunTool({kCpp, option}, answer) ? qltest::trimmed(answer) : std::string();
}

// Compiles one corpus source with the cross compiler. Without the driver (its
// package conflicts with gcc-multilib on Debian), the compiler proper that
// ships with the cross preprocessor is run directly and its output assembled.
bool CompileCorpus(const std::string& source, const std::string& flags, const std::string& object,
                   std::string& output) {
    const std::vector<std::string> flagWords = Words(flags);
    if (!qltest::findOnPath(kGcc).empty()) {
        std::vector<std::string> argv = {kGcc, "-ffreestanding"};
        argv.insert(argv.end(), flagWords.begin(), flagWords.end());
        argv.insert(argv.end(), {"-c", source, "-o", object});
        return RunTool(argv, output);
    }
    const std::string cc1 = CppAnswer("-print-prog-name=cc1");
    const std::string include = CppAnswer("-print-file-name=include");
    if (cc1.empty() || include.empty()) return false;
    const std::string assembly = object + ".s";
    // When run directly, the assembler has to be told the word size, which the driver would
    // otherwise pass on from -m64.
    const bool is64 = flags.find("-m64") != std::string::npos;
    std::vector<std::string> argv = {cc1, "-quiet", "-ffreestanding"};
    argv.insert(argv.end(), flagWords.begin(), flagWords.end());
    argv.insert(argv.end(), {"-isystem", include, source, "-o", assembly});
    // The assembler runs only after a successful compilation, so on failure the output is that of
    // the step that failed.
    return RunTool(argv, output) && RunTool({kAs, is64 ? "-a64" : "-a32", "-many", "-o", object, assembly}, output);
}

// The second way needs more than the preprocessor itself: asked for a program it cannot find, it
// answers with the bare name, so only an answer containing a slash shows that cc1 is installed.
bool HaveCrossCompiler() {
    return !qltest::findOnPath(kGcc).empty() ||
           (!qltest::findOnPath(kCpp).empty() && CppAnswer("-print-prog-name=cc1").find('/') != std::string::npos);
}

}  // namespace

TEST(PowerPCAgainstObjdump, RealCodeDecodesAsObjdumpDecodesIt) {
    for (const char* tool : {kObjdump, kAs}) QLTEST_SKIP_IF(qltest::missingTool(tool, "binutils-powerpc-linux-gnu"));
    if (!HaveCrossCompiler())
        GTEST_SKIP() << "no PowerPC cross compiler (package gcc-powerpc-linux-gnu or cpp-powerpc-linux-gnu)";
    qltest::TempDir scratch;
    const std::string corpus = std::string(QL_TEST_SOURCE_DIR) + "/corpus";
    const std::string power4 = "-M power4 -M altivec";
    std::vector<std::pair<std::string, std::string>> files;  // file, dialect
    std::string output;
    for (const char* source : {"integer", "floating", "vector"}) {
        for (const char* flags : {"-m32 -O2", "-m64 -O2", "-m32 -O3 -funroll-loops", "-m64 -Os"}) {
            // The running number keeps the four builds of a source apart: integer0.o to
            // integer3.o, then floating4.o and so on. All objects are compared only after the last
            // one is built, so a shared name would leave just the final build.
            const std::string object = scratch.path() + "/" + source + std::to_string(files.size()) + ".o";
            ASSERT_TRUE(CompileCorpus(corpus + "/" + source + ".c", std::string("-mcpu=970 -maltivec ") + flags, object,
                                      output))
                << source << " " << flags << "\n"
                << output;
            files.emplace_back(object, power4);
        }
    }
    const std::string cellObject = scratch.path() + "/vector-cell.o";
    ASSERT_TRUE(CompileCorpus(corpus + "/vector.c", "-m32 -mcpu=cell -maltivec -O2", cellObject, output)) << output;
    files.emplace_back(cellObject, "-M cell");

    // The Cell rows, with random registers.
    std::mt19937 random(11);
    std::string cellSource;
    for (const char* mnemonic : {"lvlx", "lvrx", "lvlxl", "lvrxl", "stvlx", "stvrx", "stvlxl", "stvrxl"}) {
        // Sixteen rows for each of the eight mnemonics, 128 in all, with each operand a register
        // number from 0 to 31.
        for (int i = 0; i < 16; ++i) {
            cellSource += std::string("\t") + mnemonic + " " + std::to_string(random() % 32) + "," +
                          std::to_string(random() % 32) + "," + std::to_string(random() % 32) + "\n";
        }
    }
    ASSERT_TRUE(qltest::writeFile(scratch.file("cell.s"), cellSource));
    ASSERT_TRUE(RunTool({kAs, "-mcell", "-o", scratch.file("cell-rows.o"), scratch.file("cell.s")}, output)) << output;
    files.emplace_back(scratch.path() + "/cell-rows.o", "-M cell");

    // The cross toolchain's own libraries: large bodies of real code.
    for (const char* library : {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgomp.so.1", "libgcc_s.so.1"}) {
        const std::string path = std::string("/usr/powerpc-linux-gnu/lib/") + library;
        // A missing library is reported but is no failure; the word count below decides whether
        // enough remains.
        if (access(path.c_str(), R_OK) == 0)
            files.emplace_back(path, power4);
        else
            std::cout << "[ INFO ] not in the corpus (missing): " << path << std::endl;
    }

    Tally tally;
    for (const auto& [file, dialect] : files) Compare(file, dialect, tally);
    // Without a lower limit the test could pass while comparing nothing, for example if objdump
    // changed its layout and no line was parsed.
    EXPECT_GT(tally.words, 100000u) << "the corpus is too small to say much";
    for (const auto& [key, entry] : tally.unexplained)
        ADD_FAILURE() << "unexplained difference " << key << " (" << entry.first << " words), e.g. " << entry.second;
    std::cout << "[ INFO ] " << tally.words << " words: " << tally.agreed << " agree, " << tally.explained
              << " differ by design" << std::endl;
    // Only entries that matched at least one word are listed, so an entry absent from this output
    // was not needed for this corpus.
    for (const auto& [index, count] : tally.perDifference)
        std::cout << "[ INFO ]   " << count << ": " << kExpectedDifferences[index].reason << std::endl;
}
