// Built by the library-interface test against an installed copy of the
// headers and libQLCore only: a header template throws, and the probe prints
// where the exception says it came from.
#include <QLCore/QLException.h>
#include <QLCore/QLRangeMap2.h>

#include <iostream>

int main() {
    using Map = Quellora::QLRangeMap<uint64_t, int>;
    try {
        Map map(Map::QLRangeMapRangeVector(2), Map::QLRangeMapValueVector(1));
    } catch (const Quellora::QLException& e) {
        e.getDescription(std::cout);
        return 0;
    }
    return 1;
}
