// Prints, as one uniqued document, the first and the twenty-sixth unique
// archivable made in a fresh process.
#include <iostream>
#include <memory>
#include <vector>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUniqueArchivable.h"

namespace {
class Thing : public Quellora::QLUniqueArchivable {
public:
    void encodeWithArchiver(Quellora::QLArchiver*) const override {}
};
}  // namespace

int main() {
    std::vector<std::unique_ptr<Thing>> things;
    for (int i = 0; i < 26; ++i) things.emplace_back(new Thing);
    auto archiver = Quellora::QLArchiver::createArchiver(std::cout);
    archiver->setObjectUniquingEnabled(true);
    archiver->setPrettyPrint(false);
    archiver->beginElementWithName("Root");
    archiver->encodeObjectForKey(things[0].get(), "First");
    archiver->encodeObjectForKey(things[25].get(), "TwentySixth");
    archiver->encodeObjectForKey(things[0].get(), "FirstAgain");
    archiver->endElementWithName("Root");
    archiver->finishEncoding();
    return 0;
}
