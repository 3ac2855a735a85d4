// The library's life in a program: libmain builds the recorder and starts the
// request server when the loader loads the library, the request handler lets
// one owner process drive the recorder, and libexit takes it all down again
// in the process that started it.
//
// Everything here but libmain and libexit runs on the server's listener
// thread, one request at a time, so the owner state needs no lock.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cxxabi.h>
#include <exception>
#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include "QLCore/Internal/QLCaughtException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLTimeProfileConfig.h"
#include "QLVeskProcess/QLVeskProcessProtocol.h"
#include "QLVeskProcess/QLVeskProcessSessionRecorder.h"
#include "QLVeskProcess/QLVeskProcessUtility.h"
#include "QLVeskProcessClient.h"
#include "QLVeskProcessExec.h"
#include "QLVeskProcessInterpose.h"
#include "QLVeskProcessServer.h"

using namespace Quellora;

extern "C" QLVESKPROCESS_EXPORT void libexit();

namespace {

typedef QLVeskProcessServer<vesk_process_request_t> RequestServer;
typedef QLVeskProcessClient<vesk_process_response_t> ReplyClient;

// Plain data only: nothing here needs dynamic initialisation, so libmain
// finds it ready whatever order the loader runs initialisers in.
int32_t ownPid = -1;
// Set by the first libmain, also when that start failed: a later call never
// tries again.
bool startTried = false;
QLVeskProcessSessionRecorder* recorder = nullptr;
RequestServer* server = nullptr;
int32_t ownerPid = -1;
ReplyClient* ownerClient = nullptr;

const char* const kRecordedNote = "Recorded using signal-driven thread time profiling.";
// The intervals the timer can keep, in seconds.
const double kShortestInterval = 0.001;
const double kLongestInterval = 3600.0;

enum Result {
    kSuccess = 0,
    // COLLECT: the session file was written, but samples of the recording
    // were lost (a sample file could not be written or read back); the
    // session's call-stack data says how many.
    kSamplesLost = ENODATA,
    kIOError = EIO,
    kBusy = EBUSY,
    kInvalid = EINVAL,
    kNoLink = ENOLINK,
    kBadMessage = EBADMSG
};

std::string sessionFilePath() {
    std::string path = GetTempDirectory();
    if (!path.empty() && path.back() != '/') path += "/";
    return path + "vesk_process_" + std::to_string(ownPid) + ".vesk";
}

void reply(const vesk_process_request_t& request, int32_t result) {
    vesk_process_response_t response = {};
    response.command = request.command;
    response.pid = ownPid;
    response.result = result;
    if (request.pid == ownerPid && ownerClient) {
        if (!ownerClient->send(response)) QL_LOG_WARNING("failed to send reply to process " << request.pid);
        return;
    }
    ReplyClient client(veskProcessQueueName(request.pid));
    if (!client.open()) {
        QL_LOG_WARNING("failed to connect to process " << request.pid);
    } else if (!client.send(response)) {
        QL_LOG_WARNING("failed to send reply to process " << request.pid);
    }
}

void handleOpen(const vesk_process_request_t& request) {
    vesk_process_response_t response = {};
    response.command = QL_VESK_PROCESS_OPEN;
    response.pid = ownPid;
    ReplyClient* client = new ReplyClient(veskProcessQueueName(request.pid));
    if (!client->open()) {
        QL_LOG_WARNING("failed to connect to new client process " << request.pid);
        delete client;
        return;
    }
    if (ownerPid != -1 && ownerPid != request.pid) {
        if (::kill(ownerPid, 0) == 0) {
            QL_LOG_DEBUG("attempted connection from process " << request.pid << " but already owned by process "
                                                              << ownerPid);
            response.result = kBusy;
            client->send(response);
            delete client;
            return;
        }
        QL_LOG_DEBUG("owner process " << ownerPid << " has disappeared");
    }
    QL_LOG_DEBUG("new owner process " << request.pid << " connected");
    ownerPid = request.pid;
    delete ownerClient;
    ownerClient = client;
    recorder->abort();
    response.result = kSuccess;
    ownerClient->send(response);
}

// Only a finite interval the timer can keep is taken, and only as a whole:
// a copy of the configuration carries it into the recorder, so a refusal
// leaves the configuration the recorder runs with untouched.
int32_t configure(double interval) {
    if (!std::isfinite(interval) || interval < kShortestInterval || interval > kLongestInterval) return kInvalid;
    const boost::shared_ptr<QLSessionConfig>& current = recorder->config();
    if (!current) return kInvalid;
    boost::shared_ptr<QLSessionConfig> changed(new QLSessionConfig(current));
    if (!changed->timerConfig) changed->timerConfig.reset(new QLTimeProfileConfig());
    changed->timerConfig->interval = interval;
    return recorder->setConfig(changed) ? kSuccess : kInvalid;
}

int32_t work(const vesk_process_request_t& request) {
    switch (request.command) {
        case QL_VESK_PROCESS_CONFIGURE: return configure(request.interval);
        case QL_VESK_PROCESS_START: ::unlink(sessionFilePath().c_str()); return recorder->start() ? kSuccess : kBusy;
        case QL_VESK_PROCESS_STOP: return recorder->stop() ? kSuccess : kInvalid;
        case QL_VESK_PROCESS_COLLECT: {
            const std::string path = sessionFilePath();
            const boost::shared_ptr<QLSessionProfile> profile = recorder->collect();
            if (!profile) return kInvalid;
            if (!profile->notes.empty()) profile->notes += " ";
            profile->notes += kRecordedNote;
            if (!encodeSessionToFile(profile, path)) return kIOError;
            return recorder->lostSamples() == 0 ? kSuccess : kSamplesLost;
        }
        case QL_VESK_PROCESS_ABORT: recorder->abort(); return kSuccess;
        default: return kBadMessage;
    }
}

void handleRequest(const vesk_process_request_t& request) {
    QL_LOG_DEBUG("received " << veskProcessCommandName(request.command) << " message");
    if (request.command == QL_VESK_PROCESS_OPEN) {
        handleOpen(request);
        return;
    }
    if (ownerPid == -1 || request.pid != ownerPid) {
        reply(request, kNoLink);
        return;
    }
    if (request.command == QL_VESK_PROCESS_CLOSE) {
        reply(request, kSuccess);
        recorder->abort();
        ownerPid = -1;
        delete ownerClient;
        ownerClient = nullptr;
        return;
    }
    int32_t result = kBadMessage;
    try {
        result = work(request);
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        QL_LOG_ERROR("exception occurred during message handling");
        result = kBadMessage;
    }
    reply(request, result);
}

boost::shared_ptr<QLSessionConfig> defaultConfig() {
    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_USER));
    if (!config->timerConfig) config->timerConfig.reset(new QLTimeProfileConfig());
    config->timerConfig->interval = 0.01;
    return config;
}

void exitHandler() { libexit(); }

void start() {
    if (::getenv("LD_PRELOAD")) removeSelfFromLdPreloadEnvVar();
    boost::shared_ptr<QLSessionConfig> config = defaultConfig();
    recorder = new QLVeskProcessSessionRecorder(config);
    ownPid = ::getpid();
    server = new RequestServer(veskProcessQueueName(ownPid));
    server->addHandler(&handleRequest);
    server->setIdleHandler(&writeDeferredInterposeEntries);
    // Registered after this library's statics, so it runs before they are
    // destroyed however the library was loaded: a library opened with
    // dlopen has its statics destroyed by exit before the loader's
    // finalisers run.
    ::atexit(&exitHandler);
    if (!server->run()) {
        // Without its queue nobody can reach the library: the program runs
        // unrecorded, which its user must hear of.
        const std::string why = server->openError();
        QL_LOG_ERROR("[" << server->name() << "] failed to create message queue"
                         << (why.empty() ? std::string() : " - " + why) << " - this program cannot be recorded");
    }
}

// Undoes a start that failed half-way, so the program runs on without the
// library and libexit finds nothing to take down.
void discardPartialStart() {
    try {
        delete server;
    } catch (...) {
        QL_LOG_ERROR("failed to take the request queue down - " << QLCaughtExceptionText());
    }
    server = nullptr;
    try {
        delete recorder;
    } catch (...) {
        QL_LOG_ERROR("failed to take the recorder down - " << QLCaughtExceptionText());
    }
    recorder = nullptr;
    ownPid = -1;
}

}  // namespace

namespace Quellora {

bool veskProcessPrepareExec() {
    if (ownPid == -1 || ::getpid() != ownPid || !server) return false;
    server->stopListener();
    writeDeferredInterposeEntries();
    server->close();
    return true;
}

void veskProcessExecFailed() {
    if (ownPid == -1 || ::getpid() != ownPid || !server) return;
    if (!server->run())
        QL_LOG_ERROR("[" << server->name() << "] failed to create message queue again after a failed exec");
}

}  // namespace Quellora

extern "C" {

// Run by the library's last load-time function (QLVeskProcessStart.cpp),
// after every other initialiser of the library. Nothing may escape into the
// loader: the program would end before its main.
QLVESKPROCESS_EXPORT void libmain() {
    if (ownPid != -1 || startTried) return;
    startTried = true;
    try {
        start();
    } catch (const std::exception& e) {
        QL_LOG_ERROR("failed to start the in-process sampler - " << e.what());
        discardPartialStart();
    } catch (...) {
        QL_LOG_ERROR("failed to start the in-process sampler");
        discardPartialStart();
    }
}

QLVESKPROCESS_EXPORT __attribute__((destructor)) void libexit() {
    if (::getpid() != ownPid) return;
    if (server) {
        server->stopListener();
        writeDeferredInterposeEntries();
        server->close();
        delete server;
        server = nullptr;
    }
    delete recorder;
    recorder = nullptr;
}

QLVESKPROCESS_EXPORT void libinit() {}
}
