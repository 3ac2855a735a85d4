// The vectors of the symbol library's wrappers: a few operations, elements
// read as copies (so a Java element never points into a vector that grows or
// goes away) and indices checked.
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

}  // namespace std

%template(QLStringVector) std::vector<std::string>;
%template(QLIntVector) std::vector<int>;
