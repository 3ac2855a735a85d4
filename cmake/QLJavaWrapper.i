// What every Java wrapper of the project shares (ql_add_java_wrapper puts
// this file on SWIG's include path; each interface includes it first).
//
// No Java call may crash the virtual machine. A Java object whose C++ object
// is gone (after delete(), which leaves its handle 0) raises
// IllegalStateException naming its class on any further call; a wrapped
// boost::shared_ptr that is empty raises NullPointerException naming its
// class when a call needs the object it points to. The check is made on the
// object a member function is called on (SWIG's "self"), so it holds for
// every class of every interface that includes this file.
//
// A class whose operations are meaningful on an empty pointer (the smart
// pointer's own get, reset, operator-> and destructor) declares them between
// QL_JAVA_SELF_MAY_BE_EMPTY and QL_JAVA_SELF_MUST_BE_USABLE.

%{
#include <cstring>
#include <string>

#include <boost/shared_ptr.hpp>

namespace {

// The Java class of a wrapped member function: the native method's name up
// to its first '_' (the project's Java class names have none).
std::string QLJavaClassOf(const char* symname) {
    const char* end = std::strchr(symname, '_');
    return end ? std::string(symname, end) : std::string(symname);
}

bool QLJavaSelfDeleted(JNIEnv* jenv, const char* symname) {
    SWIG_JavaThrowException(jenv, SWIG_JavaIllegalStateException,
                            (QLJavaClassOf(symname) + " has been deleted").c_str());
    return false;
}

template <class T>
bool QLJavaSelfUsable(JNIEnv* jenv, const T* self, const char* symname, bool) {
    return self ? true : QLJavaSelfDeleted(jenv, symname);
}

// A wrapped shared pointer: its members and those of the object it points
// to (which SWIG reaches through operator->) need that object.
template <class T>
bool QLJavaSelfUsable(JNIEnv* jenv, const boost::shared_ptr<T>* self, const char* symname, bool needsObject) {
    if (!self) return QLJavaSelfDeleted(jenv, symname);
    if (needsObject && !self->get()) {
        SWIG_JavaThrowException(jenv, SWIG_JavaNullPointerException,
                                (QLJavaClassOf(symname) + " is empty").c_str());
        return false;
    }
    return true;
}

}  // namespace
%}

%define QL_JAVA_SELF_CHECK(NEEDS_OBJECT)
%typemap(check) SWIGTYPE *self %{
    if (!QLJavaSelfUsable(jenv, $1, "$symname", NEEDS_OBJECT))
        return $null;
%}
%enddef

%define QL_JAVA_SELF_MAY_BE_EMPTY
QL_JAVA_SELF_CHECK(false)
%enddef

%define QL_JAVA_SELF_MUST_BE_USABLE
QL_JAVA_SELF_CHECK(true)
%enddef

QL_JAVA_SELF_MUST_BE_USABLE
