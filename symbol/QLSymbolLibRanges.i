// Ranges of the four key types, range maps from them to line numbers (the
// maps to sections and symbols follow those classes), and source-location
// maps.
// Look-ups answer copies of the ranges and values they find, never
// references into a map that Java may change or drop afterwards.

namespace Quellora {

template <class K>
class QLRange {
public:
    static QLRange EMPTY_RANGE;

    QLRange();
    QLRange(K location, K length);
    K location() const;
    K length() const;
    K end() const;
    void setLocation(K location);
    void setLength(K length);
    void setValue(K location, K length);
    void offsetLocation(K delta);
    void clear();
    bool isEmpty() const;
    bool contains(K x) const;
    bool contains(const QLRange& r) const;
    bool overlaps(const QLRange& r) const;
};

}  // namespace Quellora

%template(QLRangeInt32) Quellora::QLRange<int>;
%template(QLRangeUInt32) Quellora::QLRange<unsigned int>;
%template(QLRangeInt64) Quellora::QLRange<long>;
%template(QLRangeUInt64) Quellora::QLRange<unsigned long>;
%template(QLRangeInt32Vector) std::vector<Quellora::QLRange<int> >;
%template(QLRangeUInt32Vector) std::vector<Quellora::QLRange<unsigned int> >;
%template(QLRangeInt64Vector) std::vector<Quellora::QLRange<long> >;
%template(QLRangeUInt64Vector) std::vector<Quellora::QLRange<unsigned long> >;

namespace Quellora {

template <class K, class V>
class QLRangeMap {
public:
    QLRangeMap();
    QLRangeMap(const std::vector<QLRange<K> >& ranges, const std::vector<V>& values, bool unused);
    QLRangeMap(const std::vector<QLRange<K> >& ranges, const std::vector<V>& values);
    void setDebug(bool debug);
    void setRangesAndValues(const std::vector<QLRange<K> >& ranges, const std::vector<V>& values, bool clear,
                            bool unused);
    void setRangesAndValues(const std::vector<QLRange<K> >& ranges, const std::vector<V>& values, bool clear);
    void setRangesAndValues(const std::vector<QLRange<K> >& ranges, const std::vector<V>& values);
    void SWIG_getRanges(std::vector<QLRange<K> >& ranges) const;
    void SWIG_getValues(std::vector<V>& values) const;
    int64_t size() const;
    bool isEmpty() const;
    void setValueForRange(const V& value, const QLRange<K>& range);
    QLRange<K> rangeForLocation(const K& location, bool exact) const;
    QLRange<K> rangeForLocation(const K& location) const;
    V valueForLocation(const K& location, bool exact) const;
    V valueForLocation(const K& location) const;
    void getRangesInRange(const QLRange<K>& range, std::vector<QLRange<K> >& ranges) const;
    void getValuesInRange(const QLRange<K>& range, std::vector<V>& values) const;
    bool containsValueForLocation(const K& location) const;
    bool containsValueForRange(const QLRange<K>& range) const;
    void removeRange(const QLRange<K>& range);
    void removeRangesShorterThan(K length);
    void removeValue(const V& value);
    void clear();
    QLRange<K> enclosingRange() const;
    void fillGapsInRange(const QLRange<K>& range);
    void getSubMapInRange(const QLRange<K>& range, QLRangeMap& destination, bool append) const;
    void addOffset(const K& offset);
    void subtractOffset(const K& offset);
    QLRange<K> rangeBeforeLocation(const K& location) const;
    QLRange<K> rangeAfterLocation(const K& location) const;
    void getRangesShorterThan(K length, std::vector<QLRange<K> >& ranges) const;
};

}  // namespace Quellora

%template(QLRangeInt32IntMap) Quellora::QLRangeMap<int, int>;
%template(QLRangeUInt32IntMap) Quellora::QLRangeMap<unsigned int, int>;
%template(QLRangeInt64IntMap) Quellora::QLRangeMap<long, int>;
%template(QLRangeUInt64IntMap) Quellora::QLRangeMap<unsigned long, int>;

namespace Quellora {

template <class T>
class QLSourceLocationMap {
public:
    %immutable;
    static const char* const PROPERTY_LANGUAGE;
    static const char* const PROPERTY_COMPILER;
    static const char* const PROPERTY_COMPILATION_DIRECTORY;
    %mutable;

    QLSourceLocationMap();
    QLSourceLocationMap(const QLSourceLocationMap& other);
    void setSourceLocationForOffsetRange(const QLFileId& fileId, int line, const QLRange<T>& range);
    const QLRangeMap<T, int>& sourceLineMapForFile(const QLFileId& fileId) const;
    void getSourceFileIds(std::vector<QLFileId>& ids) const;
    bool containsValueForLocation(const T& offset) const;
    bool containsValueForRange(const QLRange<T>& range) const;
    const QLFileId& sourceFileAtOffset(const T& offset) const;
    int sourceLineAtOffset(const T& offset) const;
    QLRange<T> sourceOffsetRangeAtOffset(const T& offset) const;
    const QLPropertyMap& propertiesForSourceFile(const QLFileId& fileId);
    QLPropertyMap& mutablePropertiesForSourceFile(const QLFileId& fileId);
    void getSubMapInRange(const QLRange<T>& range, QLSourceLocationMap& target, bool append) const;
    void addOffset(const T& offset);
    void subtractOffset(const T& offset);
    void clear();
    bool empty() const;
};

}  // namespace Quellora

%template(QLSourceLocationMapInt32) Quellora::QLSourceLocationMap<int>;
%template(QLSourceLocationMapUInt32) Quellora::QLSourceLocationMap<unsigned int>;
%template(QLSourceLocationMapInt64) Quellora::QLSourceLocationMap<long>;
%template(QLSourceLocationMapUInt64) Quellora::QLSourceLocationMap<unsigned long>;
