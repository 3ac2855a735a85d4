// Takes metric sampler passes in a fresh process, so that a test can give it
// a network namespace or a mount namespace with files of its own. Prints one
// line per sampled object and, for the system, one line per value.
//
//   ql_metric_probe KINDS STEP...
//     KINDS  a comma-separated subset of system,disk,network
//     STEP   "pass" (one pass: start, collect, stop) or "run:COMMAND" (the
//            test's own fixed set-up command, run with /bin/sh)
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "QLProfile/QLMetricSampler.h"

using namespace Quellora;

namespace {

QLMetricSamplerConfig::MetricIds IdsOf(const QLMetricSampler::MetricInfos& infos) {
    QLMetricSamplerConfig::MetricIds ids;
    for (const auto& entry : infos) ids.insert(entry.first);
    return ids;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: ql_metric_probe KINDS STEP...\n";
        return 2;
    }
    const std::string kinds = std::string(",") + argv[1] + ",";
    boost::shared_ptr<QLMetricSampler> sampler = QLMetricSampler::createMetricSampler();
    // A 100 s interval: every pass is the one that start takes.
    auto config = boost::make_shared<QLMetricSamplerConfig>(100.0, 200.0);
    if (kinds.find(",system,") != std::string::npos) config->setSystemMetricIds(IdsOf(sampler->systemMetricInfos()));
    if (kinds.find(",disk,") != std::string::npos) config->setDiskMetricIds(IdsOf(sampler->diskMetricInfos()));
    if (kinds.find(",network,") != std::string::npos) config->setNetworkMetricIds(IdsOf(sampler->networkMetricInfos()));
    if (!sampler->setConfig(config)) return 3;
    int passes = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        if (step.compare(0, 4, "run:") == 0) {
            std::cout.flush();
            if (std::system(step.c_str() + 4) != 0) return 4;
            continue;
        }
        if (step != "pass") return 2;
        if (!sampler->start()) return 5;
        std::vector<boost::shared_ptr<QLMetricData>> data;
        const bool got = sampler->waitForData(data, false, 1);
        sampler->stop();
        if (!got || data.size() != 1) return 6;
        std::cout << "pass " << ++passes << "\n";
        for (const auto& entry : data[0]->systemSamples()) {
            std::cout << "system\n";
            std::vector<std::string> keys;
            entry.second.values().getKeys(keys);
            for (const std::string& key : keys)
                std::cout << "value " << key << " " << entry.second.values().stringForKey(key) << "\n";
        }
        for (const auto& entry : data[0]->diskSamples()) std::cout << "disk " << entry.first.name() << "\n";
        for (const auto& entry : data[0]->networkSamples()) std::cout << "network " << entry.first.name() << "\n";
    }
    return 0;
}
