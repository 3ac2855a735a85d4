// The common base of the two oprofile-style kernel sampling drivers (the
// system's own driver and oprofile): their control directory, the buffer
// sizes and call-stack depth it holds, the driver description read at
// initialisation, the hardware counters and the placement of native events
// on them; and the life cycle both share: the availability probe, loading
// and unloading through the driver's init script, set-up and shut-down for
// one recording, and the environment and configuration checks.
//
// No lock of its own: callers use one driver object from one thread at a
// time. Every control-file access switches to root for its own duration;
// isAvailable, load (with the init it runs) and unload hold the root
// identity, and with it the process-wide identity lock, from start to end.
#ifndef QLPROFILE_QLPROFILEDRIVERLINUX_H
#define QLPROFILE_QLPROFILEDRIVERLINUX_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "QLProfile/QLDriverFilesystem.h"
#include "QLProfile/QLDriverPerfMonCounter.h"
#include "QLProfile/QLPerfMonEventLinux.h"
#include "QLProfile/QLPerfMonEventListLinux.h"
#include "QLProfile/QLProfileDriver.h"

namespace Quellora {

class QLPROFILE_EXPORT QLProfileDriverLinux : public QLProfileDriver {
public:
    // Writing or unloading nothing: the kernel module stays as it is.
    ~QLProfileDriverLinux() override;

    // Writes the three sizes (bytes, converted to the driver's words and
    // entries) unless they equal the record's, then reads them back into it.
    void setBufferConfig(uint64_t size, uint64_t watershed, uint64_t cpuSize) override;
    // Writes the call-stack depth (512 or 0) when the wish differs from the
    // current switch, and takes the switch from the depth read back.
    void setCollectCallstacks(bool collect) override;
    // The module and its init script are installed.
    bool isAvailable() const override;
    // Starts the driver through its init script ("start" and the arguments)
    // unless it is loaded, then initialises it.
    bool load(const std::vector<std::string>& arguments) override;
    // Reads the driver description once per load, creates the counters and
    // writes the default buffer sizes and the call-stack depth.
    bool init() override;
    // Programs the driver from the session configuration.
    bool setup() override;
    // Turns the polling of idle threads off again.
    bool shutdown() override;
    // Stops the driver through its init script.
    bool unload() override;
    // The control directory shows cpu_type.
    bool isLoaded() const override;
    // The shared checks, then the machine checks.
    void getEnvironmentErrors(QLErrorManager& manager, bool append) const override;
    void getConfigErrors(QLErrorManager& manager, bool append) const override;
    bool getErrorMessage(std::ostream& os, const std::string& errorId) const override;
    bool getWarningMessage(std::ostream& os, const std::string& warningId) const override;

    // What the samplers, buffers and tests read.
    const boost::shared_ptr<QLDriverFilesystem>& filesystem() const { return driverFilesystem; }
    uint64_t bufferWordSize() const { return wordSize; }
    const std::vector<boost::shared_ptr<QLDriverPerfMonCounter>>& pmcCounters() const { return counters; }
    bool isInitialised() const { return initialised; }
    // The init script: the etc directory, "init.d/" and the driver's name.
    std::string initScriptPath() const;

    // The processor type a cpu_type text names; `known` is false (and the
    // result unknown) for a text the table does not hold.
    static QLProcessor _processorFromCpuType(const std::string& text, bool& known);

protected:
    // Over the control directory `root`; the subclass sets the per-processor
    // entry size and fills the event list and built-in events in its init.
    QLProfileDriverLinux(const std::string& identifier, const std::string& root);

    // Control-file values: 0 for a missing, unreadable or unparsable file;
    // writers skip a missing file.
    uint64_t _readValue(const std::string& name) const;
    void _writeValue(const std::string& name, uint64_t value) const;
    uint64_t _readBufferSize() const;
    uint64_t _readBufferWatershed() const;
    uint64_t _readCpuBufferSize() const;
    uint64_t _readCallstackDepth() const;
    void _writeBufferSize(uint64_t bytes) const;
    void _writeBufferWatershed(uint64_t bytes) const;
    void _writeCpuBufferSize(uint64_t bytes) const;
    void _writeCallstackDepth(uint64_t depth) const;
    // reset or configure on every counter, counter 0 first; a counter's
    // QLException passes.
    void _resetCounters();
    void _configureCounters();
    // The native event of the configured trigger event; empty when none.
    boost::shared_ptr<QLPerfMonEventLinux> _triggerEvent() const;
    // Places the event with the count on the lowest free counter its mask
    // allows; nothing is written to the driver.
    bool _layoutEvent(const boost::shared_ptr<QLPerfMonEventLinux>& event, uint64_t count);

    // Runs the init script as root with the arguments; true when it exited
    // with status 0, `status` holds the raw wait status (-1: not started).
    bool _runInitScript(const std::vector<std::string>& arguments, int& status) const;
    // True when the init script may run as root: it and every directory
    // above it are owned by root and not writable by group or others (a
    // root-owned sticky directory excepted). A refusal is logged.
    bool _initScriptTrusted() const;

    boost::shared_ptr<QLDriverFilesystem> driverFilesystem;
    uint64_t wordSize;
    uint64_t cpuBufferEntrySize;
    boost::shared_ptr<QLPerfMonEventListLinux> eventList;
    boost::shared_ptr<QLPerfMonEventLinux> cyclesEvent;
    boost::shared_ptr<QLPerfMonEventLinux> instructionsEvent;
    boost::shared_ptr<QLPerfMonEventLinux> cacheMissesEvent;
    boost::shared_ptr<QLPerfMonEventLinux> branchesEvent;
    boost::shared_ptr<QLPerfMonEventLinux> branchMispredictsEvent;
    std::vector<boost::shared_ptr<QLDriverPerfMonCounter>> counters;
    bool initialised;

private:
    // Writes the three sizes, then reads all three back into the record.
    void _writeBufferConfig(uint64_t size, uint64_t watershed, uint64_t cpuSize);
    // The size in bytes as driver units; false (logged) when the unit is 0.
    bool _toUnits(uint64_t bytes, uint64_t unit, uint64_t& units) const;
};

}  // namespace Quellora

#endif
