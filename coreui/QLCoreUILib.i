// Java wrappers of what the front end reaches of the hotkeys: the six
// functions over the process's default hotkey manager and QLJNICallback,
// which Java subclasses (a director: the C++ object calls the overriding
// Java run() on the hotkey client's listener thread). The generated native
// methods live in QLCoreUILibJNI (package org.quellora.coreui).
//
// A registered callback is held by the manager: its entry keeps a global
// reference to the Java object for as long as it is registered and calls
// that object's run() through it, so a callback the caller no longer
// references, or whose C++ half it has deleted, is still called safely.
%module(directors="1") QLCoreUILib

%include "QLJavaWrapper.i"

%{
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCoreUI/QLHotKeyFunctions.h"
#include "QLCoreUI/QLHotKeyManager.h"
#include "QLCoreUI/QLJNICallback.h"
#include "QLHotKeyRegistration.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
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

// The Java side of the registration functions: the callback arrives as the
// Java object itself, with the calling thread's JNI environment.
%typemap(in, numinputs=0) JNIEnv* jenv "$1 = jenv;"
%typemap(jni) jobject QL_JAVA_CALLBACK "jobject"
%typemap(jtype) jobject QL_JAVA_CALLBACK "QLJNICallback"
%typemap(jstype) jobject QL_JAVA_CALLBACK "QLJNICallback"
%typemap(javain) jobject QL_JAVA_CALLBACK "$javainput"
%typemap(in) jobject QL_JAVA_CALLBACK "$1 = $input;"
%apply jobject QL_JAVA_CALLBACK { jobject callback, jobject removed };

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

// A registered Java callback: a global reference to the object and its
// run(). Released (the reference deleted) when the last entry or call that
// holds it goes; never while the process exits, when the virtual machine may
// be gone or stopped.
struct QLJavaCallbackRef {
    JavaVM* vm;
    jobject object;
    jmethodID run;
};

std::atomic<bool> QLJavaExiting{false};

// The calling thread's environment; attaches the thread when it is not yet
// (then `attached` is set and the caller detaches it again).
JNIEnv* QLJavaEnvironment(JavaVM* vm, bool& attached) {
    attached = false;
    void* env = nullptr;
    const jint state = vm->GetEnv(&env, JNI_VERSION_1_6);
    if (state == JNI_OK) return static_cast<JNIEnv*>(env);
    if (state != JNI_EDETACHED || QLJavaExiting.load()) return nullptr;
    if (vm->AttachCurrentThread(&env, nullptr) != JNI_OK) return nullptr;
    attached = true;
    return static_cast<JNIEnv*>(env);
}

struct QLJavaCallbackRelease {
    void operator()(QLJavaCallbackRef* ref) const {
        bool attached = false;
        if (JNIEnv* env = QLJavaEnvironment(ref->vm, attached)) {
            env->DeleteGlobalRef(ref->object);
            if (attached) ref->vm->DetachCurrentThread();
        }
        delete ref;
    }
};

// Calls the Java object's run() on the manager's listener thread. A Java
// exception is logged and cleared: the next press must still arrive.
void QLJavaCallbackRun(const QLJavaCallbackRef& ref) {
    bool attached = false;
    JNIEnv* env = QLJavaEnvironment(ref.vm, attached);
    if (!env) {
        QL_LOG_ERROR("hotkey callback not called: the Java virtual machine is not available");
        return;
    }
    env->CallVoidMethod(ref.object, ref.run);
    if (jthrowable error = env->ExceptionOccurred()) {
        env->ExceptionClear();
        const std::string text = QLJavaThrowableText(env, error);
        env->DeleteLocalRef(error);
        QL_LOG_ERROR("hotkey callback raised " << text);
    }
    if (attached) ref.vm->DetachCurrentThread();
}

// The Java callback of an entry made by QLJavaAddHotKeyCallback, or null.
const QLJavaCallbackRef* QLJavaCallbackOf(const Quellora::QLHotKeyCallback& entry) {
    if (!std::get_deleter<QLJavaCallbackRelease>(entry.keepAlive)) return nullptr;
    return static_cast<const QLJavaCallbackRef*>(entry.keepAlive.get());
}

bool QLJavaAddHotKeyCallback(JNIEnv* jenv, const std::string& keyName, bool shift, bool ctrl, bool alt, bool meta,
                             const std::string& id, jobject callback) {
    if (!callback) {
        SWIG_JavaThrowException(jenv, SWIG_JavaNullPointerException, "null callback");
        return false;
    }
    // The default manager exists from here on; the exit hook, registered
    // after it, runs before the manager (and its entries) are destroyed.
    Quellora::QLHotKeyManager::defaultManager();
    static std::once_flag exitHook;
    std::call_once(exitHook, [] { std::atexit([] { QLJavaExiting = true; }); });

    JavaVM* vm = nullptr;
    if (jenv->GetJavaVM(&vm) != JNI_OK) {
        SWIG_JavaThrowException(jenv, SWIG_JavaRuntimeException, "no Java virtual machine");
        return false;
    }
    jclass type = jenv->GetObjectClass(callback);
    const jmethodID run = jenv->GetMethodID(type, "run", "()V");
    jenv->DeleteLocalRef(type);
    if (!run) return false;  // NoSuchMethodError is pending
    const jobject object = jenv->NewGlobalRef(callback);
    if (!object) {
        SWIG_JavaThrowException(jenv, SWIG_JavaOutOfMemoryError, "no global reference for the callback");
        return false;
    }
    const std::shared_ptr<QLJavaCallbackRef> ref(new QLJavaCallbackRef{vm, object, run}, QLJavaCallbackRelease());
    Quellora::QLHotKeyCallback entry(
        ref.get(), [ref](const Quellora::QLHotKeyManager&, const std::string&) { QLJavaCallbackRun(*ref); },
        ref);
    return Quellora::addHotKeyCallbackEntry(keyName, shift, ctrl, alt, meta, id, std::move(entry));
}

// Removing a null callback removes nothing, as in C++.
bool QLJavaRemoveHotKeyCallback(JNIEnv* jenv, const std::string& id, jobject removed) {
    return Quellora::removeHotKeyCallbackEntries(id, [&](const Quellora::QLHotKeyCallback& entry) {
        const QLJavaCallbackRef* ref = QLJavaCallbackOf(entry);
        return removed && ref && jenv->IsSameObject(ref->object, removed);
    });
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
std::string getGTKVersion();

}  // namespace Quellora

%rename(addHotKeyCallback) QLJavaAddHotKeyCallback;
%rename(removeHotKeyCallback) QLJavaRemoveHotKeyCallback;
bool QLJavaAddHotKeyCallback(JNIEnv* jenv, const std::string& keyName, bool shift, bool ctrl, bool alt, bool meta,
                             const std::string& id, jobject callback);
bool QLJavaRemoveHotKeyCallback(JNIEnv* jenv, const std::string& id, jobject removed);
