// Address look-ups answered from Java without a new Java object each time.
//
// A look-up (section at an address, symbol at a section offset) hands back an
// object its owner already holds, and the front end asks for the same few
// objects again and again. A new owning Java object per answer costs far
// more than the look-up itself (a heap-allocated shared pointer and a Java
// object the collector must finalize), so the Java object of the owner keeps
// the Java objects it has handed out, by the address of their C++ object,
// and answers a repeated look-up with the same Java object; the last answer
// is checked first. The cache lives as long as the owner's Java object and
// holds one Java object per C++ object it has answered (which it keeps alive).
//
// The native look-up answers only the address of what it found. A cached
// Java object holds its C++ object alive, so an equal address is the same
// object. Otherwise Java makes the look-up once more for an owning pointer,
// asks for the address that pointer holds, and caches the new Java object
// only when that is the address of the first answer (else the owner changed
// meanwhile, and the newer answer is returned uncached).
//
// The request travels in the spare low bits of the first argument, a heap
// address of a shared pointer and so at least 8-aligned: bit 1 asks the
// look-up for an owning pointer; bit 0 makes the argument an owning pointer
// the Java side holds, whose object's address is answered.

// The Java object of the owner: the objects it handed out, by C++ address,
// and the last one; EXTRA is more of the class's Java code. A Java object
// handed out keeps, in swigLookupAddress, the C++ address it stands for
// (0 when it is not cached).
%define QL_LOOKUP_CACHE(OWNER, RESULT_CLASS, EXTRA)
%typemap(javacode) OWNER %{
  private volatile java.util.concurrent.ConcurrentHashMap<Long, RESULT_CLASS> swigLookups;
  // Read and written with acquire and release order (a full fence on every
  // answer would cost more than the look-up): a Java object seen through it
  // is seen whole.
  private RESULT_CLASS swigLastLookup;
  private static final java.lang.invoke.VarHandle swigLastLookupHandle;
  static {
    try {
      swigLastLookupHandle = java.lang.invoke.MethodHandles.lookup().findVarHandle(
          $javaclassname.class, "swigLastLookup", RESULT_CLASS.class);
    } catch (ReflectiveOperationException e) {
      throw new ExceptionInInitializerError(e);
    }
  }

  private java.util.concurrent.ConcurrentHashMap<Long, RESULT_CLASS> swigLookups() {
    java.util.concurrent.ConcurrentHashMap<Long, RESULT_CLASS> lookups = swigLookups;
    if (lookups == null) {
      synchronized (this) {
        lookups = swigLookups;
        if (lookups == null) swigLookups = lookups = new java.util.concurrent.ConcurrentHashMap<>();
      }
    }
    return lookups;
  }
EXTRA
%}
%enddef

// Look-ups named METHOD of OWNER returning shared pointers to RESULT (Java
// class RESULT_CLASS); the first argument's typemap holds for every const
// method of OWNER declared up to QL_CACHED_LOOKUP_END, and ignores bits the
// other methods never see set.
%define QL_CACHED_LOOKUP(OWNER, RESULT, RESULT_CLASS, METHOD)
%typemap(in) OWNER const *self (boost::shared_ptr<const OWNER> *smartarg = 0) %{
    smartarg = ($input & 1) ? 0 : (boost::shared_ptr<const OWNER> *)(intptr_t)($input & ~(jlong)2);
    $1 = (OWNER *)(smartarg ? smartarg->get() : 0);
%}
// The owned-pointer request carries no owner; any other call needs one.
%typemap(check) OWNER const *self %{
    if (!($input & 1) && !QLJavaSelfUsable(jenv, $1, "$symname", true))
        return $null;
%}
%exception OWNER::METHOD {
    if (jarg1 & 1) {
        const jlong owned = jarg1 & ~(jlong)1;
        return (jlong)(intptr_t)(*(boost::shared_ptr<RESULT>**)&owned)->get();
    }
    QL_JAVA_EXCEPTIONS
}
%typemap(out) boost::shared_ptr<RESULT> METHOD %{
    if (jarg1 & 2)
        *(boost::shared_ptr<RESULT>**)&$result = $1 ? new boost::shared_ptr<RESULT>($1) : 0;
    else
        $result = (jlong)(intptr_t)$1.get();
%}
%typemap(javaout) boost::shared_ptr<RESULT> METHOD {
    long swigAddress = $jnicall;
    if (swigAddress == 0) return null;
    RESULT_CLASS swigFound = (RESULT_CLASS) swigLastLookupHandle.getAcquire(this);
    if (swigFound != null && swigFound.swigLookupAddress == swigAddress && RESULT_CLASS.getCPtr(swigFound) != 0)
      return swigFound;
    swigFound = swigLookups().get(swigAddress);
    if (swigFound == null || RESULT_CLASS.getCPtr(swigFound) == 0) {
      long swigOwned;
      {
        long swigCPtr = this.swigCPtr | 2;
        swigOwned = $jnicall;
      }
      if (swigOwned == 0) return null;
      long swigOwnedAddress;
      {
        long swigCPtr = swigOwned | 1;
        swigOwnedAddress = $jnicall;
      }
      swigFound = new RESULT_CLASS(swigOwned, true);
      if (swigOwnedAddress != swigAddress) return swigFound;
      swigFound.swigLookupAddress = swigAddress;
      swigLookups().put(swigAddress, swigFound);
    }
    swigLastLookupHandle.setRelease(this, swigFound);
    return swigFound;
  }
%enddef

%define QL_CACHED_LOOKUP_END(OWNER)
%clear OWNER const *self;
%enddef
