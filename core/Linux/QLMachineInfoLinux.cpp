/*
 * Gathers the machine's display name, memory and swap totals and page size once, during
 * construction. _systemInfo() fills three texts from the output of dmidecode, and the constructor
 * joins them into name_. The program is run only when the effective user is root; for other users
 * the name stays empty.
 */
#include "QLCore/QLMachineInfoLinux.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include <boost/algorithm/string/trim.hpp>

#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemInfoLinux.h"
#include "QLCore/Internal/QLRunProgramAsRoot.h"

namespace Quellora {

namespace {

// Tried in this order; the first path that exists is used, even if running it then fails.
const char* const kIdentificationPrograms[] = {
    "/usr/sbin/dmidecode",
    "/sbin/dmidecode",
    "/usr/local/sbin/dmidecode",
};

// The program's output is taken in pieces of at most this many characters,
// each searched on its own.
const std::size_t kPieceLength = 511;

bool takeValue(const std::string& piece, const char* label, std::string& value) {
    const std::string::size_type at = piece.find(label);
    if (at == std::string::npos) return false;
    // The label may stand anywhere in the piece, so indentation before it does no harm: "\tProduct
    // Name: X1 " gives "X1". Without a match value is left as it was.
    value = boost::algorithm::trim_copy(piece.substr(at + std::strlen(label)));
    return true;
}

}  // namespace

QLMachineInfoLinux::QLMachineInfoLinux() {
    std::string manufacturer, productName, version;
    _systemInfo(manufacturer, productName, version);
    name_.clear();
    if (!manufacturer.empty()) name_ += manufacturer;
    if (!productName.empty()) {
        if (!name_.empty()) name_ += " ";
        name_ += productName;
    }
    // "Acme", "X1" and "2.0" give "Acme X1 (2.0)"; an empty version adds no parentheses.
    if (!version.empty()) name_ += " (" + version + ")";

    QLSystemInfoLinux systemInfo;
    const QLSystemInfoLinux::QLProcMemInfoValues& memInfo = systemInfo.procMemInfoValues(true);
    memorySize_ = memInfo.memTotal;
    swapSize_ = memInfo.swapTotal;
    pageSize_ = static_cast<uint64_t>(::getpagesize());
}

QLMachineInfoLinux::~QLMachineInfoLinux() = default;

void QLMachineInfoLinux::_systemInfo(std::string& manufacturer, std::string& productName, std::string& version) const {
    manufacturer.clear();
    productName.clear();
    version.clear();
    // No other thread may switch identities between the test for root and
    // the start of the program.
    QLEffectiveUser holdIds;
    // This return comes before the "Unknown" defaults at the end, so all three texts are empty for
    // a user other than root.
    if (::geteuid() != 0) return;

    const char* program = nullptr;
    for (const char* candidate : kIdentificationPrograms) {
        if (FileExists(candidate)) {
            program = candidate;
            break;
        }
    }
    if (!program) {
        QL_LOG_DEBUG("dmidecode not found");
    } else {
        // This text serves only the log message; the program gets its arguments as a separate
        // list.
        const std::string command = std::string(program) + " -t system";
        std::string output;
        if (!RunProgramAsRoot(program, {program, "-t", "system"}, output)) {
            QL_LOG_WARNING("failed to open " << command);
        } else {
            std::istringstream lines(output);
            std::string line;
            while (std::getline(lines, line)) {
                // The test for 0 lets an empty line through once, where substr() is still valid. A
                // line of 1200 characters is searched in pieces starting at 0, 511 and 1022.
                for (std::size_t at = 0; at == 0 || at < line.size(); at += kPieceLength) {
                    const std::string piece = line.substr(at, kPieceLength);
                    // Each piece fills at most one value, by the first label that matches. A later
                    // line with the same label overwrites the earlier value.
                    if (!takeValue(piece, "Manufacturer: ", manufacturer) &&
                        !takeValue(piece, "Product Name: ", productName))
                        takeValue(piece, "Version: ", version);
                }
            }
        }
    }
    // Reached also when the program is absent or fails, so root gets at least "Unknown Unknown" as
    // the name. The version has no such default.
    if (manufacturer.empty()) manufacturer = "Unknown";
    if (productName.empty()) productName = "Unknown";
}

}  // namespace Quellora
