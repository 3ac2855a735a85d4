/* Floating-point code for the disassembler corpus. */

#include <stdint.h>

/* Small independent functions give the compiler loops, conversions, comparisons and selections
   over floats and doubles. */
double dot(const double* a, const double* b, int n)
{
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += a[i] * b[i];
    return s;
}

float saxpy(float* y, const float* x, float a, int n)
{
    /* Starting at zero means the result is never negative, even when each y[i] is. */
    float m = 0.0f;
    for (int i = 0; i < n; ++i) {
        y[i] = a * x[i] + y[i];
        m = y[i] > m ? y[i] : m;
    }
    return m;
}

double norms(const double* v, int n)
{
    double s = 0.0, t = 0.0;
    for (int i = 0; i < n; ++i) {
        s += __builtin_fabs(v[i]);
        t += __builtin_sqrt(v[i] * v[i] + 1.0);
    }
    /* v[0] is read whatever n is, so v needs at least one element. */
    return s / t - __builtin_copysign(1.0, v[0]);
}

float norms_single(const float* v, int n)
{
    float s = 0.0f;
    for (int i = 0; i < n; ++i)
        s += __builtin_sqrtf(v[i] * v[i] + 2.0f) / (v[i] - 3.0f);
    return -s;
}

int64_t conversions(double d, float f, int64_t i, int32_t w)
{
    double a = (double)i + (double)w;
    int32_t b = (int32_t)d + (int32_t)f;
    int64_t c = (int64_t)(d * f);
    float g = (float)a;
    return b + c + (int64_t)g + (int64_t)__builtin_llround(d) + (int64_t)__builtin_floor(d) + (int64_t)__builtin_ceilf(f);
}

double polynomial(double x)
{
    return ((((x * 1.5 - 2.25) * x + 3.125) * x - 4.0625) * x + 5.03125) * x - 6.015625;
}

int compare_doubles(double a, double b, float c, float d)
{
    /* Each test has its own bit. If c or d is NaN, both c > d and c <= d are false, so neither 4
       nor 16 is added. */
    return (a < b) + 2 * (a == b) + 4 * (c > d) + 8 * (__builtin_isnan(a) != 0) + 16 * (c <= d);
}

double select_max(double a, double b, double c)
{
    double m = a > b ? a : b;
    return m > c ? m : c;
}
