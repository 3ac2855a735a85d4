// Java wrappers of whole-buffer x86 decoding: the function disassemble, the
// decoded-instruction record, its shared pointer and a vector of them. The
// generated native methods live in QLDisassemblerX86LibJNI.
//
// The vector and the shared pointer are declared below through their own
// small interfaces, so that the generated native methods are exactly the
// operations listed there.
%module QLDisassemblerX86Lib

%include "QLJavaWrapper.i"

%{
#include "QLDisassemblerX86/QLDisassemblerLibX86.h"

#include <new>
#include <stdexcept>
%}

%include "std_except.i"
%include "std_string.i"
%include "stdint.i"

// Addresses are unsigned 64-bit values; Java sees them as long (same bits).
%apply long long { uint64_t };
%apply const long long & { const uint64_t & };

// A C++ exception must not cross into the virtual machine: an allocation
// failure becomes OutOfMemoryError, any other standard exception a
// RuntimeException with its text.
%exception {
    try {
        $action
    } catch (const std::bad_alloc& e) {
        SWIG_JavaThrowException(jenv, SWIG_JavaOutOfMemoryError, e.what());
        return $null;
    } catch (const std::exception& e) {
        SWIG_JavaThrowException(jenv, SWIG_JavaRuntimeException, e.what());
        return $null;
    }
}

// byte[] in, read only. The array is checked for null when the arguments are
// converted and pinned or copied only after every argument has passed its
// checks, so an early return never leaves it held; it is released unchanged.
%typemap(jni) char *BYTE "jbyteArray"
%typemap(jtype) char *BYTE "byte[]"
%typemap(jstype) char *BYTE "byte[]"
%typemap(javain) char *BYTE "$javainput"
%typemap(in) char *BYTE %{
    if (!$input) {
        SWIG_JavaThrowException(jenv, SWIG_JavaNullPointerException, "null array");
        return $null;
    }
    $1 = 0;
%}
%typemap(check) char *BYTE %{
    $1 = ($1_ltype)jenv->GetByteArrayElements($input, 0);
    if (!$1)
        return $null;
%}
%typemap(argout) char *BYTE %{
    jenv->ReleaseByteArrayElements($input, (jbyte*)$1, JNI_ABORT);
%}
%typemap(freearg) char *BYTE ""
%apply char *BYTE { const unsigned char* code };

// The byte count must not reach past the Java array. Exceptions here set the
// Java exception and fall through, so that the array is still released.
%exception QLDisassemblerLibX86::disassemble {
    result = false;
    if (jarg3 < 0 || jarg3 > (jlong)jenv->GetArrayLength(jarg2)) {
        SWIG_JavaThrowException(jenv, SWIG_JavaIndexOutOfBoundsException, "length exceeds the byte array");
    } else {
        try {
            $action
        } catch (const std::bad_alloc& e) {
            SWIG_JavaThrowException(jenv, SWIG_JavaOutOfMemoryError, e.what());
        }
    }
}

// A null vector handle is named as the front end expects.
%typemap(in) QLDisassemblerLibX86::QLDisassemblyX86JNISharedPtrVector & %{
    $1 = *($&1_ltype)&$input;
    if (!$1) {
        SWIG_JavaThrowException(jenv, SWIG_JavaNullPointerException, "$1_type reference is null");
        return $null;
    }
%}

namespace boost {

template <class T>
class shared_ptr {
public:
    shared_ptr();
    // Meaningful on an empty pointer: get() and operator-> answer null.
    QL_JAVA_SELF_MAY_BE_EMPTY
    ~shared_ptr();
    T* get() const;
    void reset();
    T* operator->() const;
    QL_JAVA_SELF_MUST_BE_USABLE
    T& operator*() const;
};

} // namespace boost

namespace std {

template <class T>
class vector {
public:
    typedef size_t size_type;
    typedef T value_type;

    vector();
    vector(size_type n);
    size_type size() const;
    size_type capacity() const;
    void reserve(size_type n);
    %rename(isEmpty) empty;
    bool empty() const;
    void clear();
    %rename(add) push_back;
    void push_back(const value_type& x);
    %catches(std::out_of_range) get;
    %catches(std::out_of_range) set;
    %extend {
        // A copy, so the Java object keeps its record alive on its own.
        value_type get(int i)
        {
            if (i < 0 || static_cast<size_t>(i) >= self->size())
                throw std::out_of_range("vector index out of range");
            return (*self)[i];
        }
        void set(int i, const value_type& value)
        {
            if (i < 0 || static_cast<size_t>(i) >= self->size())
                throw std::out_of_range("vector index out of range");
            (*self)[i] = value;
        }
    }
};

} // namespace std

namespace QLDisassemblerLibX86 {

class QLDisassemblyX86JNI {
public:
    QLDisassemblyX86JNI();
    QLDisassemblyX86JNI(const std::string& mnemonic, const std::string& operands, uint64_t address,
                        uint32_t length);
    const std::string& mnemonic() const;
    const std::string& operands() const;
    uint64_t address() const;
    uint32_t length() const;
};

} // namespace QLDisassemblerLibX86

%template(QLDisassemblyX86JNISharedPtr) boost::shared_ptr<QLDisassemblerLibX86::QLDisassemblyX86JNI>;
%template(QLDisassemblyX86JNISharedPtrVector)
    std::vector<boost::shared_ptr<QLDisassemblerLibX86::QLDisassemblyX86JNI> >;

namespace QLDisassemblerLibX86 {

typedef boost::shared_ptr<QLDisassemblyX86JNI> QLDisassemblyX86JNISharedPtr;
typedef std::vector<QLDisassemblyX86JNISharedPtr> QLDisassemblyX86JNISharedPtrVector;

bool disassemble(const uint64_t& startAddress, const unsigned char* code, uint64_t length, bool is64Bit,
                 QLDisassemblyX86JNISharedPtrVector& output);

} // namespace QLDisassemblerLibX86
