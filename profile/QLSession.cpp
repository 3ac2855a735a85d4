/*
 * Collects the identifiers a session refers to and writes them to an archive, or reads them back,
 * as a fixed sequence of lists. The accessors and the encoder go through _gatherIfNeeded, which
 * runs gatherIdentifiers once and keeps the resulting sets until _invalidateIdentifiers asks for a
 * new gathering. Encoder and decoder name the lists in the same order, and a list added to one has
 * to be added at the same place in the other.
 */
#include "QLProfile/QLSession.h"

#include "QLCore/QLArchiver.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {

// The root declares the document's namespace and the schema-instance
// namespace (xmlns, xmlns:xsi) ahead of its schema location attribute.
const std::string kPrefixInstance("xsi");
const std::string kAttrLocation("xsi:schemaLocation");

const std::string kSystemIds("SystemIds");
const std::string kSystemId("SystemId");
const std::string kProcessIds("ProcessIds");
const std::string kProcessId("ProcessId");
const std::string kThreadIds("ThreadIds");
const std::string kThreadId("ThreadId");
const std::string kContexts("Contexts");
const std::string kContext("Context");
const std::string kModuleIds("ModuleIds");
const std::string kModuleId("ModuleId");
const std::string kSymbolIds("SymbolIds");
const std::string kSymbolId("SymbolId");
const std::string kSourceFileIds("SourceFileIds");
const std::string kSourceFileId("SourceFileId");

// Writes the list element even for an empty set, because decodeList enters it without asking
// whether it is there.
template <class Set>
void encodeList(QLArchiver* archiver, const Set& ids, const std::string& list, const std::string& item) {
    archiver->beginElementWithName(list);
    for (const auto& id : ids) archiver->encodeObjectForKey(&id, item);
    archiver->endElementWithName(list);
}

template <class Set>
void decodeList(QLUnarchiver* unarchiver, Set& ids, const std::string& list, const std::string& item) {
    unarchiver->enterElementWithName(list);
    // Drops what the set held before, so decoding into a used session does not mix old and new
    // identifiers.
    ids.clear();
    // The list has no stored count; reading goes on as long as another item follows.
    while (unarchiver->hasValueForKey(item)) {
        typename Set::value_type id;
        // Identifiers written in full earlier (objid) are referred to later
        // (objref), also as the parents inside other identifiers.
        unarchiver->decodeObjectForKey(item, &id);
        ids.insert(id);
    }
    unarchiver->exitElementWithName(list);
}

}  // namespace

QLSession::QLSession(bool prettyPrint, bool objectUniquing)
    : gathered_(false), prettyPrint_(prettyPrint), objectUniquing_(objectUniquing) {}

QLSession::~QLSession() {}

void QLSession::_gatherIfNeeded() const {
    if (gathered_) return;
    gatherIdentifiers();
    // Set only after gatherIdentifiers has returned: if it throws, the next access gathers again.
    gathered_ = true;
}

// Only clears the flag. The sets keep their old content until the next accessor or encoding
// gathers again.
void QLSession::_invalidateIdentifiers() { gathered_ = false; }

// Like the other accessors, returns a reference to the member set, so a later gathering can change
// what the caller is looking at. Copy the set to keep it.
const QLSession::SystemIdSet& QLSession::systemIds() const {
    _gatherIfNeeded();
    return systemIds_;
}

const QLSession::ProcessIdSet& QLSession::processIds() const {
    _gatherIfNeeded();
    return processIds_;
}

const QLSession::ThreadIdSet& QLSession::threadIds() const {
    _gatherIfNeeded();
    return threadIds_;
}

const QLSession::ContextSet& QLSession::contexts() const {
    _gatherIfNeeded();
    return contexts_;
}

const QLSession::ModuleIdSet& QLSession::moduleIds() const {
    _gatherIfNeeded();
    return moduleIds_;
}

// Section ids are available in memory only: neither encodeWithArchiver nor decodeWithUnarchiver
// has a list for them.
const QLSession::SectionIdSet& QLSession::sectionIds() const {
    _gatherIfNeeded();
    return sectionIds_;
}

const QLSession::SymbolIdSet& QLSession::symbolIds() const {
    _gatherIfNeeded();
    return symbolIds_;
}

const QLSession::FileIdSet& QLSession::sourceFileIds() const {
    _gatherIfNeeded();
    return sourceFileIds_;
}

void QLSession::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->setPrettyPrint(prettyPrint_);
    archiver->setObjectUniquingEnabled(objectUniquing_);
    // The lists below read the member sets directly, not through the accessors, so gathering has
    // to happen before them.
    _gatherIfNeeded();

    archiver->declareNamespace(schemaNameSpace(), std::string());
    archiver->declareNamespace(schemaInstance(), kPrefixInstance);
    archiver->setStringAttribute(schemaLocation(), kAttrLocation);

    encodeList(archiver, systemIds_, kSystemIds, kSystemId);
    encodeList(archiver, processIds_, kProcessIds, kProcessId);
    encodeList(archiver, threadIds_, kThreadIds, kThreadId);
    encodeList(archiver, contexts_, kContexts, kContext);

    // A module of unknown architecture cannot be opened again by a reader.
    archiver->beginElementWithName(kModuleIds);
    // Does the work of encodeList by hand because some ids are left out. The archive can therefore
    // hold fewer modules than moduleIds() returns, while the list element itself is still written.
    for (const QLModuleId& id : moduleIds_) {
        if (id.architecture() == 0) {
            QL_LOG_WARNING("skipping module id with unknown architecture: " << id);
            continue;
        }
        archiver->encodeObjectForKey(&id, kModuleId);
    }
    archiver->endElementWithName(kModuleIds);

    encodeList(archiver, symbolIds_, kSymbolIds, kSymbolId);
    encodeList(archiver, sourceFileIds_, kSourceFileIds, kSourceFileId);
}

// Each list is entered without a check for its presence, so a document has to contain all seven,
// empty ones included.
void QLSession::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    decodeList(unarchiver, systemIds_, kSystemIds, kSystemId);
    decodeList(unarchiver, processIds_, kProcessIds, kProcessId);
    decodeList(unarchiver, threadIds_, kThreadIds, kThreadId);
    decodeList(unarchiver, contexts_, kContexts, kContext);
    decodeList(unarchiver, moduleIds_, kModuleIds, kModuleId);
    decodeList(unarchiver, symbolIds_, kSymbolIds, kSymbolId);
    decodeList(unarchiver, sourceFileIds_, kSourceFileIds, kSourceFileId);
}

}  // namespace Quellora
