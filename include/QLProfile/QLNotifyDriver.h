// One task-exit notify kernel driver as the notifier sees it: its identifier,
// name and event-buffer configuration (bytes), its life cycle (load, init,
// setup, shutdown, unload, loaded test), its environment check and the texts
// of its error ids. The class-wide operations keep the drivers usable on
// this machine and the default one, and unload and load kernel drivers when
// the default changes. This base is also the placeholder driver
// "notify.driver.unknown", whose every life-cycle step fails.
//
// Locks: the class-wide list, the default driver and the platform's shared
// driver are guarded by one recursive class-wide lock, held for the whole of
// each class-wide operation (driver loading included), so concurrent first
// calls build one list. It is taken before the identity lock that the
// platform's driver takes to act as root. A driver object itself has no
// lock: one object must not be changed from several threads at once.
#ifndef QLPROFILE_QLNOTIFYDRIVER_H
#define QLPROFILE_QLNOTIFYDRIVER_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLErrorManager.h"
#include "QLCore/QLErrorMessageProvider.h"
#include "QLCore/QLUnarchivable.h"

namespace Quellora {

class QLPROFILE_EXPORT QLNotifyDriver : public QLArchivable,
                                        public QLUnarchivable,
                                        public QLErrorMessageProvider,
                                        private boost::noncopyable {
public:
    typedef std::vector<boost::shared_ptr<QLNotifyDriver>> DriverList;

    static const std::string QL_NOTIFY_DRIVER_ID_UNKNOWN;
    static const std::string QL_NOTIFY_DRIVER_ID_QLNOTIFY;
    // Set when the library loads from the presence of
    // QL_DEBUG_QLNOTIFY_DRIVER (any value); offered to clients, read by nothing.
    static bool debug_;

    // The name follows from the identifier: "qlnotify" for the Linux
    // driver's, "unknown" for any other. Both buffer values 0.
    explicit QLNotifyDriver(const std::string& id);
    // Unloads nothing.
    ~QLNotifyDriver() override;

    // Identifier, name, then the buffer size and watershed as "0x%llx".
    void encodeWithArchiver(QLArchiver* archiver) const override;
    virtual void getDefaultBufferConfig(unsigned long& size, unsigned long& watershed) const;
    virtual void setBufferConfig(unsigned long size, unsigned long watershed);
    virtual void getBufferConfig(unsigned long& size, unsigned long& watershed) const;
    // The base's life cycle fails and does nothing.
    virtual bool load(const std::vector<std::string>& arguments);
    virtual bool init();
    virtual bool setup();
    virtual bool shutdown();
    virtual bool unload();
    virtual bool isLoaded() const;
    // Clears `errors` unless append; the base reports nothing.
    virtual void getEnvironmentErrors(QLErrorManager& errors, bool append) const;
    // The texts of the no-driver and unknown errors.
    bool getErrorMessage(std::ostream& out, const std::string& id) const override;
    // Knows no warning id.
    bool getWarningMessage(std::ostream& out, const std::string& id) const override;
    // Reads the four keys; the sizes take the base of their prefix. A name
    // other than the one the identifier gives (the name picks the kernel
    // module, its script and its control directory) throws QLException
    // "invalid notify driver name: " and the name, and changes nothing.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
    // "qlnotify - ", then " bufferSize:" and " bufferWatershed:" with their
    // values in decimal, on one line without a newline.
    virtual void getDescription(std::ostream& out) const;

    const std::string& identifier() const { return identifier_; }
    const std::string& name() const { return name_; }

    // The drivers usable on this machine, built once per process by the
    // platform's driver (which then makes the automatic choice); never
    // empty once built.
    static DriverList& availableDrivers();
    // The default driver, after the automatic choice when none is set yet;
    // may still be empty.
    static boost::shared_ptr<QLNotifyDriver>& defaultDriver();
    // The default driver's identifier, or "" when there is none.
    static std::string defaultDriverId();
    // Chooses the default by identifier ("" or the unknown one: the Linux
    // driver if it loads, else the placeholder), unloading every loaded
    // listed driver and loading and initialising the chosen one; true when
    // it is loaded and initialised. An identifier no listed driver has
    // changes and unloads nothing.
    static bool setDefaultDriverId(const std::string& id);

protected:
    // The class-wide lock (recursive: the automatic choice runs inside the
    // building of the list).
    static std::recursive_mutex& classLock();

private:
    static std::string nameForId(const std::string& id);

    std::string identifier_;
    std::string name_;

protected:
    unsigned long bufferSize_;
    unsigned long bufferWatershed_;

private:
    static DriverList availDrivers_;
    static boost::shared_ptr<QLNotifyDriver> defaultDriver_;
};

QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& out, const QLNotifyDriver& driver);
// Writes nothing for an empty pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& out, const boost::shared_ptr<QLNotifyDriver>& driver);

}  // namespace Quellora

#endif
