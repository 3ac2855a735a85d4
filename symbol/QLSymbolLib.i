// Java wrappers of what the front end reaches of the symbol library and of
// the core services it brings: file, machine and network queries, names of
// architectures and processors, identifiers, byte blobs, property maps,
// machine descriptions, ranges and range maps, source-location maps, and the
// module model with openModule. The generated native methods live in
// QLSymbolLibJNI (package org.quellora.symbol).
//
// Every class and function is declared here by hand, so the generated
// methods are exactly those listed in the interface files below; the
// declarations are checked against the real headers when the glue compiles.
// Objects shared through boost::shared_ptr travel to Java as that shared
// pointer (a Java object keeps its C++ object alive); values reached by
// reference inside another object are returned as copies where the Java
// side could otherwise outlive them.
%module QLSymbolLib

%include "QLJavaWrapper.i"

%{
#include "QLCore/QLArchitecture.h"
#include "QLCore/QLData.h"
#include "QLCore/QLDiskId.h"
#include "QLCore/QLException.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLHardwareInfo.h"
#include "QLCore/QLMachineInfo.h"
#include "QLCore/QLModuleId.h"
#include "QLCore/QLNetworkId.h"
#include "QLCore/QLNetworkUtils.h"
#include "QLCore/QLOperatingSystem.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLProcessor.h"
#include "QLCore/QLProcessorId.h"
#include "QLCore/QLProcessorInfo.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLRange.h"
#include "QLCore/QLRangeMap2.h"
#include "QLCore/QLSectionId.h"
#include "QLCore/QLSoftwareInfo.h"
#include "QLCore/QLSymbolId.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLThreadId.h"
#include "QLSymbol/QLDebugInfoFile.h"
#include "QLSymbol/QLLabel.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLModuleFunctions.h"
#include "QLSymbol/QLReloc.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSourceFile.h"
#include "QLSymbol/QLSourceLocationMap.h"
#include "QLSymbol/QLSymbol.h"

#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>
%}

%include "std_except.i"
%include "std_string.i"
%include "stdint.i"
%include "boost_shared_ptr.i"

// 64-bit values travel as Java long, unsigned ones with the same bits (an
// address with the top bit set is a negative long).
%apply long long { long, int64_t, uint64_t, unsigned long };
%apply const long long & { const long &, const int64_t &, const uint64_t &, const unsigned long & };

// A C++ exception must not cross into the virtual machine. The library's own
// exception arrives with its full description (message, place and call
// stack), an allocation failure as OutOfMemoryError, an index outside a
// vector as IndexOutOfBoundsException, any other standard exception as a
// RuntimeException with its text.
%define QL_JAVA_EXCEPTIONS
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
    } catch (const std::out_of_range& e) {
        SWIG_JavaThrowException(jenv, SWIG_JavaIndexOutOfBoundsException, e.what());
        return $null;
    } catch (const std::exception& e) {
        SWIG_JavaThrowException(jenv, SWIG_JavaRuntimeException, e.what());
        return $null;
    }
%enddef
%exception {
    QL_JAVA_EXCEPTIONS
}

// Enumerators are Java compile-time constants, not native getters.
%javaconst(1);

// Held by shared pointer wherever the library hands them out.
%shared_ptr(Quellora::QLData)
%shared_ptr(Quellora::QLMachineInfo)
%shared_ptr(Quellora::QLProcessorInfo)
%shared_ptr(Quellora::QLHardwareInfo)
%shared_ptr(Quellora::QLSoftwareInfo)
%shared_ptr(Quellora::QLSymbol)
%shared_ptr(Quellora::QLLabel)
%shared_ptr(Quellora::QLSection)
%shared_ptr(Quellora::QLModule)
%shared_ptr(Quellora::QLSourceFile)

%include "QLSymbolLibVector.i"
%include "QLSymbolLibCore.i"
%include "QLSymbolLibIds.i"
%include "QLSymbolLibRanges.i"
%include "QLSymbolLibModel.i"
