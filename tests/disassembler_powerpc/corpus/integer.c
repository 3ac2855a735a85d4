/* Integer code for the disassembler corpus: hashing, sorting, bit
   manipulation, 64-bit arithmetic, switches and string loops. */
#include <stddef.h>
#include <stdint.h>

/* Mostly independent functions, each built around one kind of integer work; only quick_sort leans
   on another, the static swap. Callers supply the arrays and their lengths, and nothing is
   allocated or checked. */
uint32_t hash_bytes(const unsigned char* p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h ^ (h >> 15) ^ (h << 7);
}

uint64_t mix64(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    return x ^ (x >> 33);
}

int64_t divide_all(int64_t* v, int n, int64_t d, uint64_t* u, uint64_t ud)
{
    int64_t s = 0;
    for (int i = 0; i < n; ++i) {
        s += v[i] / d + v[i] % 7;
        /* Masking with 63 keeps both counts below the 64-bit width, where a shift would be
           undefined: at i = 61 the left count wraps to 0. Both d and ud must be nonzero. */
        u[i] = u[i] / ud + (u[i] >> (i & 63)) + (u[i] << ((i + 3) & 63));
    }
    return s;
}

int popcount_loop(uint32_t x)
{
    int c = 0;
    while (x) {
        x &= x - 1;
        c++;
    }
    /* The loop leaves x at 0, for which both builtins are undefined; the ORed bits prevent that
       and add a constant 31 + 8. For 0xF0 the result is 4 + 39 = 43. */
    return c + __builtin_clz(x | 1) + __builtin_ctz(x | 0x100);
}

static void swap(int* a, int* b)
{
    int t = *a;
    *a = *b;
    *b = t;
}

void quick_sort(int* v, int lo, int hi)
{
    while (lo < hi) {
        /* The pivot is copied by value, since the swaps may move its element. lo + hi must fit in
           an int. */
        int p = v[(lo + hi) / 2], i = lo, j = hi;
        while (i <= j) {
            while (v[i] < p) i++;
            while (v[j] > p) j--;
            if (i <= j) swap(&v[i++], &v[j--]);
        }
        /* Recursing into the smaller part and looping on the larger keeps the stack depth
           logarithmic even for badly split input. */
        if (j - lo < hi - i) {
            quick_sort(v, lo, j);
            lo = i;
        } else {
            quick_sort(v, i, hi);
            hi = j;
        }
    }
}

const char* classify(int c)
{
    switch (c) {
    case 0: return "zero";
    case 1: return "one";
    case 2: return "two";
    case 3: return "three";
    case 5: return "five";
    case 8: return "eight";
    case 13: return "thirteen";
    case 21: return "twenty-one";
    default: return c < 0 ? "negative" : "other";
    }
}

struct record {
    uint8_t kind;
    uint16_t flags;
    int32_t value;
    int64_t big;
    char name[24];
};

void copy_records(struct record* dst, const struct record* src, int n)
{
    for (int i = 0; i < n; ++i) {
        dst[i] = src[i];
        dst[i].flags |= (uint16_t)(src[i].kind << 3);
        /* The cast reads the source flags as signed, so 0xFFFF counts as -1 and adds 1 to big. */
        dst[i].big = (int64_t)src[i].value * src[i].kind - (int16_t)src[i].flags;
    }
}

size_t string_length(const char* s)
{
    const char* p = s;
    while (*p)
        ++p;
    return (size_t)(p - s);
}

int compare_strings(const char* a, const char* b)
{
    /* Only *a needs a test for the end: if b ends first, its zero differs from *a and stops the
       loop. */
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return (unsigned char)*a - (unsigned char)*b;
}

uint32_t bit_fields(uint32_t x, uint32_t y)
{
    /* With x = 0x12345678 and y = 0xABCD this gives 0x783456AB: the middle bytes of x, the second
       byte of y, and the low byte of x on top. */
    uint32_t r = (x & 0x00FFFF00u) | ((y >> 8) & 0xFF) | ((x << 24) & 0xFF000000u);
    r ^= (x >> 3) & 0x1F;
    r = (r & ~0x3F0u) | ((y & 0x3F) << 4);
    return r + (uint32_t)((int32_t)x >> 5) + (x >> 29) * 3;
}

uint64_t bit_fields64(uint64_t x, uint64_t y)
{
    uint64_t r = (x & 0x0000FFFFFFFF0000ull) | (y >> 48) | (x << 56);
    r = (r & ~(0xFFull << 20)) | ((y & 0xFF) << 20);
    return r + (uint64_t)((int64_t)x >> 17) + (x >> 61);
}

int32_t mul_high(int32_t a, int32_t b, uint32_t c, uint32_t d)
{
    /* Widening one operand first makes the product 64 bits wide; 65536 * 65536 would otherwise
       overflow, and here its high half is 1. */
    int64_t p = (int64_t)a * b;
    uint64_t q = (uint64_t)c * d;
    return (int32_t)(p >> 32) + (int32_t)(q >> 32);
}
#ifdef __powerpc64__
int64_t mul_high64(int64_t a, int64_t b, uint64_t c, uint64_t d)
{
    __int128 p = (__int128)a * b;
    unsigned __int128 q = (unsigned __int128)c * d;
    return (int64_t)(p >> 64) + (int64_t)(q >> 64);
}
#endif

long sum_selected(const long* v, int n, long limit)
{
    long s = 0;
    for (int i = 0; i < n; ++i)
        s += v[i] > limit ? v[i] - limit : (v[i] < -limit ? v[i] + limit : 0);
    return s;
}

int atomic_add(int* p, int v)
{
    /* The swap stores v + 1 only if *p equals v at that moment. Each step is atomic, but the pair
       is not. */
    return __sync_fetch_and_add(p, v) + __sync_val_compare_and_swap(p, v, v + 1);
}

long long atomic_add64(long long* p, long long v)
{
    return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
