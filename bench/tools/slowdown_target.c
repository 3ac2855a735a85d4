/* The work whose slowdown a profiler causes: THREADS threads (the main thread
 * among them), each DEPTH calls deep, do ROUNDS rounds of fixed arithmetic.
 * The work starts when a byte arrives on standard input; the program then
 * prints the seconds the work took and exits.
 *   usage: slowdown_target THREADS DEPTH ROUNDS */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static int depth;
static long rounds;
static volatile unsigned long sink;

/* Each call starts from its round, so the compiler cannot take the calls of
 * one round for all. */
__attribute__((noinline)) unsigned long ql_slow_leaf(long n, long round) {
    unsigned long s = (unsigned long)round;
    for (long i = 0; i < n; i++) s += (unsigned long)i * 7u + (s >> 3);
    return s;
}

__attribute__((noinline)) unsigned long ql_slow_descend(int level) {
    if (level <= 1) {
        unsigned long s = 0;
        for (long r = 0; r < rounds; r++) s += ql_slow_leaf(10000, r);
        return s;
    }
    return ql_slow_descend(level - 1) + 1;
}

static void* worker(void* arg) {
    (void)arg;
    sink += ql_slow_descend(depth);
    return NULL;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const int threads = atoi(argv[1]);
    depth = atoi(argv[2]);
    rounds = atol(argv[3]);
    char go;
    if (read(0, &go, 1) != 1) return 3;
    const double start = now();
    pthread_t others[256];
    for (int t = 1; t < threads && t < 256; t++) pthread_create(&others[t], NULL, worker, NULL);
    worker(NULL);
    for (int t = 1; t < threads && t < 256; t++) pthread_join(others[t], NULL);
    printf("%.6f\n", now() - start);
    return 0;
}
