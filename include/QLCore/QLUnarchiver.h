// Abstract keyed unarchiver: hands an object's decodeWithUnarchiver the
// elements its encoder wrote, strictly in order, converts the scalar text
// forms back and restores object identity from objid/objref attributes.
// QLUnarchiver::createUnarchiver makes the XML reader; it is the only way to
// obtain an unarchiver.
#ifndef QLCORE_QLUNARCHIVER_H
#define QLCORE_QLUNARCHIVER_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <cstdlib>
#include <iosfwd>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/any.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "QLCore/QLException.h"
#include "QLCore/QLUnarchivable.h"

namespace boost {
namespace posix_time {
class ptime;
}
}  // namespace boost

namespace Quellora {

class QLData;

class QLCORE_EXPORT QLUnarchiver : private boost::noncopyable {
public:
    // A new XML unarchiver reading the stream (not owned); never empty.
    static boost::shared_ptr<QLUnarchiver> createUnarchiver(std::istream& stream);

    virtual ~QLUnarchiver();

    // Stored and returned; no reading operation depends on it.
    virtual void setObjectUniquingEnabled(bool enabled);
    // Whether the next element (text passed over) is named key; false at an
    // end tag or the end of the document. Consumes nothing but text.
    virtual bool hasValueForKey(const std::string& key) = 0;
    // Key first, output last, everywhere. Malformed texts are not errors.
    virtual void decodeBooleanForKey(const std::string& key, bool& value);
    virtual void decodeCharacterForKey(const std::string& key, char& value);
    // An unparsable text leaves value unchanged.
    virtual void decodeTimeForKey(const std::string& key, boost::posix_time::ptime& value);
    virtual void decodeBytesForKey(const std::string& key, boost::shared_ptr<QLData>& data);
    // The text of the next element, which must be named key.
    virtual void decodeStringForKey(const std::string& key, std::string& value) = 0;
    // Enters the element, lets the object decode itself and leaves. This form
    // neither reads objid nor resolves objref; callers passing a copyable
    // object of its own type reach the template below, which does.
    virtual void decodeObjectForKey(const std::string& key, QLUnarchivable* object) = 0;
    // Attributes of the element reached last (entered, or read as a scalar).
    virtual bool hasAttribute(const std::string& name) = 0;
    virtual void getBooleanAttribute(const std::string& name, bool& value);
    // Empty when the attribute is absent.
    virtual void getStringAttribute(const std::string& name, std::string& value) = 0;
    virtual void enterElementWithName(const std::string& key) = 0;
    // Leaves the element entered last, skipping whatever was not read.
    virtual void exitElementWithName(const std::string& key) = 0;
    virtual void skipElementWithName(const std::string& key) = 0;
    virtual bool finishDecoding() = 0;

    bool objectUniquingEnabled() const { return objectUniquingEnabled_; }

    // strtoll (signed T) or strtoull (unsigned T) in base 0: decimal, 0x
    // hexadecimal and leading-zero octal; no number gives 0.
    template <class T>
    void decodeIntegerForKey(const std::string& key, T& value) {
        std::string text;
        decodeStringForKey(key, text);
        value = integerFromText<T>(text);
    }

    template <class T>
    void decodeFloatForKey(const std::string& key, T& value) {
        static_assert(std::is_floating_point<T>::value, "decodeFloatForKey needs a floating type");
        std::string text;
        decodeStringForKey(key, text);
        value = static_cast<T>(std::strtod(text.c_str(), nullptr));
    }

    // A missing attribute gives 0.
    template <class T>
    void getIntegerAttribute(const std::string& name, T& value) {
        std::string text;
        getStringAttribute(name, text);
        value = integerFromText<T>(text);
    }

    // The identity-aware form: objref gives the object read earlier under
    // that objid; otherwise a new T decodes itself, recorded under its objid
    // (before its body is read). On any error out is left empty.
    template <class T>
    void decodeObjectForKey(const std::string& key, boost::shared_ptr<T>& out) {
        const std::string& AttrObjRef = objectReferenceAttribute();
        const std::string& AttrObjId = objectIdAttribute();
        try {
            enterElementWithName(key);
            if (hasAttribute(AttrObjRef)) {
                uint32_t id = 0;
                getIntegerAttribute(AttrObjRef, id);
                out = recordedObjectOf<T>(id, key);
            } else {
                out.reset(new T());
                if (hasAttribute(AttrObjId)) {
                    uint32_t id = 0;
                    getIntegerAttribute(AttrObjId, id);
                    recordObject(id, out);
                }
                out->decodeWithUnarchiver(this);
            }
            exitElementWithName(key);
        } catch (...) {
            out.reset();
            throw;
        }
    }

    // The in-place form for an object of value type the caller already holds
    // (a member such as a parent id). Documents written with uniquing read
    // back: an element with objid records a copy of the decoded value, and a
    // later objref of that id copies the recorded value into the object.
    template <class T>
    typename std::enable_if<std::is_base_of<QLUnarchivable, T>::value && std::is_copy_constructible<T>::value &&
                            std::is_copy_assignable<T>::value>::type
    decodeObjectForKey(const std::string& key, T* object) {
        const std::string& AttrObjRef = objectReferenceAttribute();
        const std::string& AttrObjId = objectIdAttribute();
        checkObject(object);
        enterElementWithName(key);
        if (hasAttribute(AttrObjRef)) {
            uint32_t id = 0;
            getIntegerAttribute(AttrObjRef, id);
            *object = *recordedObjectOf<T>(id, key);
        } else {
            const bool identified = hasAttribute(AttrObjId);
            uint32_t id = 0;
            if (identified) getIntegerAttribute(AttrObjId, id);
            object->decodeWithUnarchiver(this);
            if (identified) recordObject(id, boost::shared_ptr<T>(new T(*object)));
        }
        exitElementWithName(key);
    }

    // Clears out, then decodes one object per consecutive element named key.
    template <class T>
    void decodeObjectsForKey(const std::string& key, std::vector<boost::shared_ptr<T>>& out) {
        out.clear();
        while (hasValueForKey(key)) {
            boost::shared_ptr<T> object;
            decodeObjectForKey(key, object);
            out.push_back(object);
        }
    }

protected:
    explicit QLUnarchiver(std::istream& stream);

    // The object recorded under id; throws "no mapping for objref" naming key.
    const boost::any& recordedObject(uint32_t id, const std::string& key) const;
    // The object recorded under id as the type the reader asks for; an
    // objref naming an object of another type is a broken document.
    template <class T>
    const boost::shared_ptr<T>& recordedObjectOf(uint32_t id, const std::string& key) const {
        const boost::shared_ptr<T>* object = boost::any_cast<boost::shared_ptr<T>>(&recordedObject(id, key));
        if (!object) QL_THROW("objref names an object of another kind for element '" << key << "'");
        return *object;
    }
    // Records the shared object read under id, replacing an earlier one.
    void recordObject(uint32_t id, const boost::any& object);
    // Forgets every recorded object (at the end of a document).
    void forgetRecordedObjects();
    static void checkObject(const void* object);
    // The names of the identity attributes, "objref" and "objid", made once
    // here rather than in every instance of the templates that read them.
    static const std::string& objectReferenceAttribute();
    static const std::string& objectIdAttribute();

    std::istream& stream_;

private:
    template <class T, bool IsEnum>
    struct IntegerOf {
        typedef T type;
    };
    template <class T>
    struct IntegerOf<T, true> {
        typedef typename std::underlying_type<T>::type type;
    };

    // Plain decimal (no leading zero) and 0x hexadecimal texts too short to
    // overflow, the forms the archiver writes, are read here; false for any
    // other text.
    static bool shortIntegerFromText(const std::string& text, uint64_t& value) {
        const size_t size = text.size();
        if (size == 0) return false;
        const char* digits = text.data();
        uint64_t result = 0;
        if (size > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            if (size > 17) return false;
            for (size_t i = 2; i < size; ++i) {
                const char c = digits[i];
                unsigned digit;
                if (c >= '0' && c <= '9')
                    digit = static_cast<unsigned>(c - '0');
                else if (c >= 'a' && c <= 'f')
                    digit = static_cast<unsigned>(c - 'a' + 10);
                else if (c >= 'A' && c <= 'F')
                    digit = static_cast<unsigned>(c - 'A' + 10);
                else
                    return false;
                result = result << 4 | digit;
            }
        } else {
            if (size > 18 || (digits[0] == '0' && size > 1)) return false;
            for (size_t i = 0; i < size; ++i) {
                const char c = digits[i];
                if (c < '0' || c > '9') return false;
                result = result * 10 + static_cast<unsigned>(c - '0');
            }
        }
        value = result;
        return true;
    }

    template <class T>
    static T integerFromText(const std::string& text) {
        typedef typename IntegerOf<T, std::is_enum<T>::value>::type I;
        static_assert(std::is_integral<I>::value, "an integer type is needed");
        uint64_t value = 0;
        if (std::is_signed<I>::value) {
            // Below 2^60 either way, so a long long holds it as it is.
            if (shortIntegerFromText(text, value)) return static_cast<T>(static_cast<I>(static_cast<long long>(value)));
            return static_cast<T>(static_cast<I>(std::strtoll(text.c_str(), nullptr, 0)));
        }
        if (shortIntegerFromText(text, value)) return static_cast<T>(static_cast<I>(value));
        return static_cast<T>(static_cast<I>(std::strtoull(text.c_str(), nullptr, 0)));
    }

    // The objects recorded under their ids and the stream that parses
    // times, kept out of this header.
    class QLCORE_NO_EXPORT State;
    std::unique_ptr<State> state_;
    bool objectUniquingEnabled_;
};

}  // namespace Quellora

#endif
