/*
 * Keeps two separate collections of ids, one for errors and one for warnings, and writes them to
 * and reads them from an archive. Setting, clearing and testing an id first check its spelling,
 * but a bad id is just logged and then handled like any other. Decoding and subtraction go through
 * these same methods and so log bad ids too, while += inserts straight into the collections.
 * Encoding writes both enclosing elements even when they are empty, and decoding enters both in
 * the same order.
 */
#include "QLCore/QLErrorManager.h"

#include <vector>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {

const std::string KeyErrorIds("ErrorIds");
const std::string KeyErrorId("ErrorId");
const std::string KeyWarningIds("WarningIds");
const std::string KeyWarningId("WarningId");

// The word may stand anywhere but must match in case: "DiskErrorFull" passes, "diskerror" is
// logged. Nothing is thrown or rejected, so callers carry on with the id.
void checkErrorId(const std::string& id) {
    if (id.find("Error") == std::string::npos) QL_LOG_ERROR_STACK("invalid error id: " << id);
}

void checkWarningId(const std::string& id) {
    if (id.find("Warning") == std::string::npos) QL_LOG_ERROR_STACK("invalid warning id: " << id);
}

}  // namespace

QLErrorManager::QLErrorManager() = default;

QLErrorManager::~QLErrorManager() = default;

void QLErrorManager::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->beginElementWithName(KeyErrorIds);
    for (const std::string& id : errorIds_) archiver->encodeStringForKey(id, KeyErrorId);
    archiver->endElementWithName(KeyErrorIds);
    archiver->beginElementWithName(KeyWarningIds);
    for (const std::string& id : warningIds_) archiver->encodeStringForKey(id, KeyWarningId);
    archiver->endElementWithName(KeyWarningIds);
}

const QLErrorManager::IdSet& QLErrorManager::errorIds() const { return errorIds_; }

const QLErrorManager::IdSet& QLErrorManager::warningIds() const { return warningIds_; }

void QLErrorManager::clearErrors() { errorIds_.clear(); }

void QLErrorManager::clearWarnings() { warningIds_.clear(); }

void QLErrorManager::clear() {
    clearErrors();
    clearWarnings();
}

uint64_t QLErrorManager::errorCount() const { return errorIds_.size(); }

uint64_t QLErrorManager::warningCount() const { return warningIds_.size(); }

void QLErrorManager::setErrorId(const std::string& id) {
    checkErrorId(id);
    errorIds_.insert(id);
}

void QLErrorManager::setWarningId(const std::string& id) {
    checkWarningId(id);
    warningIds_.insert(id);
}

void QLErrorManager::clearErrorId(const std::string& id) {
    checkErrorId(id);
    errorIds_.erase(id);
}

void QLErrorManager::clearWarningId(const std::string& id) {
    checkWarningId(id);
    warningIds_.erase(id);
}

// Asking for a badly spelled id is logged as well, since it points to a mistake in the caller.
bool QLErrorManager::testErrorId(const std::string& id) const {
    checkErrorId(id);
    return errorIds_.count(id) != 0;
}

bool QLErrorManager::testWarningId(const std::string& id) const {
    checkWarningId(id);
    return warningIds_.count(id) != 0;
}

// Adds to the ids already held; call clear() first to get just the archived ones.
void QLErrorManager::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    std::string id;
    unarchiver->enterElementWithName(KeyErrorIds);
    // The loop ends because decoding a value moves the unarchiver past it; an unarchiver that
    // stayed in place would keep it running.
    while (unarchiver->hasValueForKey(KeyErrorId)) {
        unarchiver->decodeStringForKey(KeyErrorId, id);
        setErrorId(id);
    }
    unarchiver->exitElementWithName(KeyErrorIds);
    unarchiver->enterElementWithName(KeyWarningIds);
    while (unarchiver->hasValueForKey(KeyWarningId)) {
        unarchiver->decodeStringForKey(KeyWarningId, id);
        setWarningId(id);
    }
    unarchiver->exitElementWithName(KeyWarningIds);
}

void QLErrorManager::getDescription(std::ostream& os) const {
    for (const std::string& id : errorIds_) os << id << '\n';
    for (const std::string& id : warningIds_) os << id << '\n';
}

QLErrorManager& QLErrorManager::operator+=(const QLErrorManager& other) {
    // A collection must not be given its own range to insert, and adding a manager to itself
    // changes nothing anyway.
    if (&other == this) return *this;
    errorIds_.insert(other.errorIds_.begin(), other.errorIds_.end());
    warningIds_.insert(other.warningIds_.begin(), other.warningIds_.end());
    return *this;
}

QLErrorManager& QLErrorManager::operator-=(const QLErrorManager& other) {
    // Copies first: subtracting a manager from itself must not erase from
    // the sets being walked.
    const std::vector<std::string> errors(other.errorIds_.begin(), other.errorIds_.end());
    const std::vector<std::string> warnings(other.warningIds_.begin(), other.warningIds_.end());
    // Ids this manager does not hold are no error; erasing them has no effect.
    for (const std::string& id : errors) clearErrorId(id);
    for (const std::string& id : warnings) clearWarningId(id);
    return *this;
}

bool operator==(const QLErrorManager& a, const QLErrorManager& b) {
    return a.errorIds() == b.errorIds() && a.warningIds() == b.warningIds();
}

std::ostream& operator<<(std::ostream& os, const QLErrorManager& manager) {
    manager.getDescription(os);
    return os;
}

}  // namespace Quellora
