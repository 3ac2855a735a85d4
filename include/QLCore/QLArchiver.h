// Abstract keyed archiver: objects write themselves as a tree of named
// elements, scalars as text elements in fixed text forms ("%lld" for signed
// integers, "0x%llx" for unsigned ones, "%.10f" for floating values, ISO
// extended times, base64 bytes). QLArchiver::createArchiver makes the XML
// writer; it is the only way to obtain an archiver.
#ifndef QLCORE_QLARCHIVER_H
#define QLCORE_QLARCHIVER_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>

#include "QLCore/QLBoostConfig.h"
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace boost {
namespace posix_time {
class ptime;
}
}  // namespace boost

namespace Quellora {

class QLArchivable;
class QLUniqueArchivable;

class QLCORE_EXPORT QLArchiver : private boost::noncopyable {
public:
    // Gives the canonical instance to write in place of a unique archivable
    // of a kind the archiver does not know itself; the instance must outlive
    // the archiving call.
    typedef boost::function<const QLUniqueArchivable*(QLArchiver*, const QLUniqueArchivable*)> ObjectUniquer;

    // A new XML archiver writing to the stream (not owned). The XML
    // declaration is written before it returns.
    static boost::shared_ptr<QLArchiver> createArchiver(std::ostream& stream);

    virtual ~QLArchiver();

    virtual void setObjectUniquingEnabled(bool enabled);
    virtual void setPrettyPrint(bool prettyPrint);

    // Value first, key (or attribute name) last, everywhere.
    virtual void encodeBooleanForKey(bool value, const std::string& key);
    virtual void encodeCharacterForKey(char value, const std::string& key);
    virtual void encodeTimeForKey(const boost::posix_time::ptime& value, const std::string& key);
    // The characters up to the string's first NUL.
    virtual void encodeStringForKey(const std::string& value, const std::string& key);
    // The base64 text of the bytes, line breaks included.
    virtual void encodeBytesForKey(const void* bytes, uint64_t length, const std::string& key);
    // One element named key holding the object's own elements; with uniquing
    // on, a unique archivable is written in full once (objid) and referred to
    // afterwards (objref). A null object throws before anything is written.
    virtual void encodeObjectForKey(const QLArchivable* object, const std::string& key);
    virtual void setBooleanAttribute(bool value, const std::string& name);
    virtual void setStringAttribute(const std::string& value, const std::string& name);

    virtual void encodeCStringForKey(const char* text, const std::string& key) = 0;
    // Attributes go on the element just begun, before any child or text.
    virtual void setCStringAttribute(const char* value, const std::string& name) = 0;
    // Declares a namespace on the element just begun, before any child or
    // text: the default namespace for an empty prefix, else the prefix's.
    // The URI must not be empty. Attributes never declare namespaces.
    virtual void declareNamespace(const std::string& uri, const std::string& prefix) = 0;
    virtual void beginElementWithName(const std::string& key) = 0;
    virtual void endElementWithName(const std::string& key) = 0;
    // Completes the document: open elements are closed and all output handed
    // to the stream.
    virtual void finishEncoding() = 0;

    // Signed integers as "%lld", unsigned ones as "0x%llx" (enums by their
    // underlying type).
    template <class T>
    void encodeIntegerForKey(T value, const std::string& key) {
        typedef typename IntegerOf<T, std::is_enum<T>::value>::type I;
        static_assert(std::is_integral<I>::value, "encodeIntegerForKey needs an integer type");
        char buffer[256];
        if (std::is_signed<I>::value)
            std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(static_cast<I>(value)));
        else
            std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(static_cast<I>(value)));
        encodeCStringForKey(buffer, key);
    }

    template <class T>
    void encodeFloatForKey(T value, const std::string& key) {
        static_assert(std::is_floating_point<T>::value, "encodeFloatForKey needs a floating type");
        // Room for the longest text of a double: sign, the 309 integer digits
        // of the largest one, point, ten decimals and the terminating NUL.
        char buffer[std::numeric_limits<double>::max_exponent10 + 16];
        std::snprintf(buffer, sizeof buffer, "%.10f", static_cast<double>(value));
        encodeCStringForKey(buffer, key);
    }

    bool objectUniquingEnabled() const { return objectUniquingEnabled_; }
    bool prettyPrint() const { return prettyPrint_; }

    // Installs (or, with an empty function, removes) the uniquer hook.
    void setObjectUniquer(const ObjectUniquer& uniquer);

protected:
    explicit QLArchiver(std::ostream& stream);

    std::ostream& stream_;

private:
    template <class T, bool IsEnum>
    struct IntegerOf {
        typedef T type;
    };
    template <class T>
    struct IntegerOf<T, true> {
        typedef typename std::underlying_type<T>::type type;
    };

    const QLUniqueArchivable* canonicalInstance(const QLUniqueArchivable* object);

    // The uniquer hook and the ids of the objects written in full, kept out
    // of this header.
    class QLCORE_NO_EXPORT State;
    std::unique_ptr<State> state_;
    bool objectUniquingEnabled_;
    bool prettyPrint_;
};

}  // namespace Quellora

#endif
