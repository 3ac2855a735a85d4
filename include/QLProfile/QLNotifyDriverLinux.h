// The notify driver over the task-exit kernel driver qlnotify on Linux: tells
// whether the kernel module can be used here, loads and unloads it through
// its init script run as root, tells whether it is loaded, and reads and
// writes the size and watershed of its event buffer in its control
// directory (/dev/qlnotify for the process's shared instance). The kernel
// driver counts in words of its pointer size; this object keeps bytes.
//
// No lock of its own: the class-wide operations of the base serialise their
// use of the shared instance; every control-file access switches to root for
// its own duration, and isAvailable, load and unload hold the root identity
// (and with it the process-wide identity lock) from start to end.
#ifndef QLPROFILE_QLNOTIFYDRIVERLINUX_H
#define QLPROFILE_QLNOTIFYDRIVERLINUX_H

#include "QLProfile/QLProfileExport.h"

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "QLProfile/QLDriverFilesystem.h"
#include "QLProfile/QLNotifyDriver.h"

namespace Quellora {

class QLMachineInfo;
class QLSoftwareInfo;

class QLPROFILE_EXPORT QLNotifyDriverLinux : public QLNotifyDriver {
public:
    // Over the control directory `root`; pointer size 0, not initialised.
    QLNotifyDriverLinux(const std::string& id, const std::string& root);
    // Unloads nothing.
    ~QLNotifyDriverLinux() override;

    // The process's shared instance over /dev/qlnotify, made on first use
    // and kept until exit (tests may put another in its place).
    static boost::shared_ptr<QLNotifyDriverLinux>& defaultDriver();

    // 0x100000 bytes on a machine with 1 GiB of memory or more, else (or
    // without a machine description) 0x20000; the watershed a quarter of it.
    void getDefaultBufferConfig(unsigned long& size, unsigned long& watershed) const override;
    // Unless both equal the stored values: writes both, then keeps what the
    // driver reads back.
    void setBufferConfig(unsigned long size, unsigned long watershed) override;
    // Runs the init script with "start" and the arguments unless the driver
    // is loaded; after a failed start, once more with "stop".
    bool load(const std::vector<std::string>& arguments) override;
    // Once per load: the pointer size and the default buffer configuration.
    bool init() override;
    bool setup() override;
    bool shutdown() override;
    // Runs the init script with "stop" when the driver is loaded.
    bool unload() override;
    // The control directory shows its buffer.
    bool isLoaded() const override;
    void getEnvironmentErrors(QLErrorManager& errors, bool append) const override;
    // The module probe's dry run finds the module and the init script is
    // there and may run as root; false at once when QL_DISABLE_QLNOTIFY_DRIVER
    // was present when the library loaded.
    virtual bool isAvailable() const;

    const boost::shared_ptr<QLDriverFilesystem>& filesystem() const { return filesystem_; }
    unsigned long pointerSize() const { return pointerSize_; }
    bool isInitialised() const { return initialised_; }
    // The etc directory, "/init.d/" and the driver's name.
    std::string initScriptPath() const;

protected:
    // As above, with the module probe program in place of /sbin/modprobe.
    QLNotifyDriverLinux(const std::string& id, const std::string& root, const std::string& probeProgram);

    // The descriptions the probe and the default configuration go by: this
    // machine's, unless a subclass answers otherwise.
    virtual boost::shared_ptr<QLSoftwareInfo> softwareInfo() const;
    virtual boost::shared_ptr<QLMachineInfo> machineInfo() const;

    // Bytes to words when the control file exists; nothing (an ERROR) while
    // the pointer size is 0.
    void _writeBufferSize(unsigned long bytes);
    void _writeBufferWatershed(unsigned long bytes);
    // The control file's number in bytes; 0 when it is missing or holds no
    // number.
    unsigned long _readBufferSize() const;
    unsigned long _readBufferWatershed() const;

private:
    void _writeWords(const std::string& file, unsigned long bytes);
    unsigned long _readWords(const std::string& file) const;
    bool _runScript(const std::vector<std::string>& arguments, int& status) const;

    boost::shared_ptr<QLDriverFilesystem> filesystem_;
    unsigned long pointerSize_;
    bool initialised_;
    std::string probeProgram_;
};

}  // namespace Quellora

#endif
