/* AltiVec code for the disassembler corpus. */
#include <altivec.h>

/* AltiVec intrinsics are chained so that each result feeds a later one or the return value, across
   float, word, halfword and byte elements, then memory access and stream hints. The final step
   here computes vec_re(s) - s * c. */
vector float vmadd_all(const vector float* a, const vector float* b, vector float c, int n)
{
    vector float s = c;
    for (int i = 0; i < n; ++i)
        s = vec_madd(a[i], b[i], s);
    return vec_nmsub(s, c, vec_re(s));
}

vector signed int vint_ops(vector signed int a, vector signed int b, vector unsigned char p)
{
    vector signed int s = vec_add(a, b);
    s = vec_sub(s, vec_sra(a, (vector unsigned int)b));
    s = vec_max(s, vec_min(a, b));
    s = vec_perm(s, a, p);
    s = vec_sel(s, b, (vector unsigned int)vec_cmpgt(a, b));
    s = vec_splat(s, 2);
    s = vec_and(s, vec_or(a, vec_nor(b, b)));
    /* vec_sums puts one saturated total in the last element and zeroes the others. */
    return vec_sums(s, vec_splat_s32(3));
}

vector unsigned char vbyte_ops(vector unsigned char a, vector unsigned char b)
{
    vector unsigned char s = vec_adds(a, b);
    s = vec_avg(s, vec_subs(a, b));
    s = vec_mergeh(s, vec_mergel(a, b));
    /* Takes bytes 5 to 15 of s followed by bytes 0 to 4 of a. */
    s = vec_sld(s, a, 5);
    s = vec_rl(s, b);
    return vec_xor(s, vec_splat_u8(7));
}

vector signed short vhalf_ops(vector signed short a, vector signed short b, vector signed int c)
{
    vector signed int m = vec_msum(a, b, c);
    vector signed short p = vec_packs(m, c);
    vector signed int e = vec_mule(a, b);
    vector signed int o = vec_mulo(a, b);
    return vec_adds(p, vec_packs(e, o));
}

int vany_equal(vector unsigned int a, vector unsigned int b)
{
    return vec_any_eq(a, b) + 2 * vec_all_gt(a, b) + 4 * vec_all_ge((vector float)a, (vector float)b);
}

void vcopy(vector float* dst, const float* src, int n, vector float scale)
{
    for (int i = 0; i < n; ++i) {
        /* The offset is in bytes, so n counts vectors of four floats. vec_ld ignores the low four
           address bits, so an unaligned src is read from the boundary below. */
        vector float v = vec_ld(i * 16, src);
        vec_st(vec_madd(v, scale, (vector float)vec_splat_u32(0)), 0, &dst[i]);
    }
}

vector float vconvert(vector signed int a, vector float b)
{
    vector float f = vec_ctf(a, 3);
    /* Scales by 2 to the power 2 before truncating, so 1.3 becomes 5; out-of-range values
       saturate. */
    vector signed int i = vec_cts(b, 2);
    return vec_add(f, vec_ctf(i, 0));
}

vector float vround(vector float a)
{
    return vec_add(vec_floor(a), vec_add(vec_ceil(a), vec_trunc(a)));
}

void vstream(const float* p, int n)
{
    vec_dst(p, n, 0);
    vec_dstt(p, n, 1);
    /* Stops stream 0 only; stream 1 is ended by the vec_dssall that follows. */
    vec_dss(0);
    vec_dssall();
}
