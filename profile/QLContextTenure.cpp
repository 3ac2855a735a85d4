#include "QLProfile/QLContextTenure.h"

#include <string>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {

const std::string kContextKey("Context");

}  // namespace

QLContextTenure::QLContextTenure() : context_(&QLContext::invalidContext()) {}

QLContextTenure::QLContextTenure(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick)
    : QLTenure(beginTick, endTick), context_(&QLContext::uniqueContext(context)) {}

QLContextTenure::~QLContextTenure() = default;

void QLContextTenure::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeObjectForKey(context_, kContextKey);
    QLTenure::encodeWithArchiver(archiver);
}

void QLContextTenure::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    // The identity-aware in-place read: a plain nested read of an element
    // that only refers to an earlier context would give the invalid one.
    QLContext context;
    unarchiver->decodeObjectForKey(kContextKey, &context);
    context_ = &QLContext::uniqueContext(context);
    QLTenure::decodeWithUnarchiver(unarchiver);
}

void QLContextTenure::setContext(const QLContext& context) { context_ = &QLContext::uniqueContext(context); }

const QLContext& QLContextTenure::context() const { return *context_; }

}  // namespace Quellora
