/* Preloaded into a program, sets its soft stack limit back to 8 MiB at every
 * start, as ThreadSanitizer's run-time does: a raised stack limit never holds
 * across an exec. */
#include <sys/resource.h>

__attribute__((constructor)) static void lowerStackLimit(void) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) != 0) return;
    limit.rlim_cur = 8u << 20;
    setrlimit(RLIMIT_STACK, &limit);
}
