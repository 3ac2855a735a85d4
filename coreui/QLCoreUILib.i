// Java wrappers of what the front end reaches of the hotkeys: the six
// functions over the process's default hotkey manager and QLJNICallback,
// which Java subclasses (a director: the C++ object calls the overriding
// Java run() on the hotkey client's listener thread). The generated native
// methods live in QLCoreUILibJNI (package org.quellora.coreui).
//
// A QLJNICallback object belongs to the front end: a Java subclass object
// must stay reachable for as long as it is registered, since the callback
// lists hold a plain pointer to its C++ half.
%module(directors="1") QLCoreUILib

%{
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCoreUI/QLHotKeyFunctions.h"
#include "QLCoreUI/QLJNICallback.h"

#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
%}

%include "std_string.i"

// A C++ exception must not cross into the virtual machine. The library's own
// exception arrives with its full description (message, place and call
// stack), an allocation failure as OutOfMemoryError, any other standard
// exception as a RuntimeException with its text.
%exception {
    try {
        $action
    } catch (const Quellora::QLException& e) {
        std::ostringstream description;
        e.getDescription(description);
        SWIG_JavaThrowException(jenv, SWIG_JavaRuntimeException, description.str().c_str());
        return $null;
    } catch (const std::bad_alloc& e) {
        SWIG_JavaThrowException(jenv, SWIG_JavaOutOfMemoryError, e.what());
        return $null;
    } catch (const std::exception& e) {
        SWIG_JavaThrowException(jenv, SWIG_JavaRuntimeException, e.what());
        return $null;
    }
}

// A registered callback is called through its pointer on every press: a
// null one would crash the listener, so it is refused at the call.
%typemap(check) Quellora::QLJNICallback* callback %{
    if (!$1) {
        SWIG_JavaThrowException(jenv, SWIG_JavaNullPointerException, "null callback");
        return $null;
    }
%}
// Removing a null callback removes nothing, as in C++.
%typemap(check) Quellora::QLJNICallback* removed ""

%{
namespace {

// "<class>: <message>" of a Java throwable, as its toString() gives it; the
// caller has cleared the pending exception.
std::string QLJavaThrowableText(JNIEnv* jenv, jthrowable error) {
    std::string text = "(no description)";
    jclass throwable = jenv->FindClass("java/lang/Throwable");
    if (!throwable) {
        jenv->ExceptionClear();
        return text;
    }
    jmethodID toString = jenv->GetMethodID(throwable, "toString", "()Ljava/lang/String;");
    jstring described = toString ? static_cast<jstring>(jenv->CallObjectMethod(error, toString)) : nullptr;
    if (jenv->ExceptionCheck()) {
        jenv->ExceptionClear();
    } else if (described) {
        if (const char* chars = jenv->GetStringUTFChars(described, nullptr)) {
            text = chars;
            jenv->ReleaseStringUTFChars(described, chars);
        } else {
            jenv->ExceptionClear();
        }
    }
    if (described) jenv->DeleteLocalRef(described);
    jenv->DeleteLocalRef(throwable);
    return text;
}

}  // namespace
%}

// run() is called on the hotkey client's listener thread, where nothing
// could catch a C++ exception and the next press must still arrive: a Java
// exception thrown by an overriding run() is logged and cleared here.
%feature("director:except") Quellora::QLJNICallback::run %{
    if (jthrowable $error = jenv->ExceptionOccurred()) {
        jenv->ExceptionClear();
        const std::string text = QLJavaThrowableText(jenv, $error);
        jenv->DeleteLocalRef($error);
        QL_LOG_ERROR("hotkey callback raised " << text);
    }
%}

%feature("director") Quellora::QLJNICallback;
%rename(call) Quellora::QLJNICallback::operator();

namespace Quellora {

class QLJNICallback {
public:
    QLJNICallback();
    virtual ~QLJNICallback();
    virtual void run() const;
    void operator()() const;
};

bool isHotKeyValid(const std::string& keyName, bool shift, bool ctrl, bool alt, bool meta);
bool isHotKeyManagerActive();
void removeAllHotKeyCallbacks();
bool addHotKeyCallback(const std::string& keyName, bool shift, bool ctrl, bool alt, bool meta,
                       const std::string& id, QLJNICallback* callback);
bool removeHotKeyCallback(const std::string& id, QLJNICallback* removed);
std::string getGTKVersion();

}  // namespace Quellora
