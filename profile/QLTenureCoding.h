// How the sample stores that file each tenure as one element write and read
// their samples: consecutive elements under one key, in stored order.
#ifndef QLPROFILE_QLTENURECODING_H
#define QLPROFILE_QLTENURECODING_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

class QLTenureCoding {
public:
    // One element named key per sample.
    template <class Samples>
    static void encode(QLArchiver* archiver, const Samples& samples, const std::string& key) {
        for (const typename Samples::value_type& sample : samples) archiver->encodeObjectForKey(sample.get(), key);
    }

    // Replaces samples with the consecutive elements named key that follow,
    // each read as a Tenure; on a failure the samples held before stay.
    template <class Tenure, class Samples>
    static void decode(QLUnarchiver* unarchiver, Samples& samples, const std::string& key) {
        Samples read;
        while (unarchiver->hasValueForKey(key)) {
            boost::shared_ptr<Tenure> tenure;
            unarchiver->decodeObjectForKey(key, tenure);
            read.push_back(tenure);
        }
        samples.swap(read);
    }
};

}  // namespace Quellora

#endif
