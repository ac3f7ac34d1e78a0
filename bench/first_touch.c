// First-touch cost of a page-sized block, each trial in a fresh process
// (as the CLI renders one document per process): the time to obtain the
// block and paint it white, and the child's whole life from fork to reap
// (teardown of the mapping included). The ways are tried in turn, trial
// after trial, so a change of machine load falls on all of them alike.
// Build and run by hand:
//   cc -O2 -o /tmp/first_touch bench/first_touch.c && /tmp/first_touch [MiB] [trials] [ways]
// ways: the digits of the ways to try (0 malloc, 1 madvise huge, 2
// MAP_POPULATE, 3 MADV_POPULATE_WRITE), default all.
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

enum way { MALLOC, HUGE_ADVICE, MAP_POPULATED, POPULATE_WRITE, WAYS };
static const char* const names[WAYS] = {"malloc", "madvise huge", "MAP_POPULATE", "POPULATE_WRITE"};

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void* obtain(enum way w, size_t size) {
    const size_t huge = (size_t)2 << 20;
    void* p = NULL;
    switch (w) {
    case MALLOC:
        return malloc(size);
    case HUGE_ADVICE:
        if (posix_memalign(&p, huge, size) != 0) return NULL;
        madvise(p, (size + huge - 1) & ~(huge - 1), MADV_HUGEPAGE);
        return p;
    case MAP_POPULATED:
        p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        return p == MAP_FAILED ? NULL : p;
    case POPULATE_WRITE:
        p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return NULL;
        madvise(p, size, MADV_POPULATE_WRITE);
        return p;
    default:
        return NULL;
    }
}

static int cmp(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? strtoul(argv[1], NULL, 10) : 8;
    int trials = argc > 2 ? atoi(argv[2]) : 40;
    const char* ways = argc > 3 ? argv[3] : "0123";
    size_t size = mib << 20;
    double* touch = calloc((size_t)trials * WAYS, sizeof(double));
    double* life = calloc((size_t)trials * WAYS, sizeof(double));
    for (int t = 0; t < trials; t++) {
        for (int w = 0; w < WAYS; w++) {
            if (!strchr(ways, '0' + w)) continue;
            int fd[2];
            if (pipe(fd) != 0) return 1;
            double start = now_ms();
            pid_t pid = fork();
            if (pid == 0) {
                double a = now_ms();
                unsigned char* p = obtain((enum way)w, size);
                if (p) memset(p, 255, size);
                double b = now_ms() - a;
                if (write(fd[1], &b, sizeof b) != sizeof b) _exit(1);
                _exit(p ? 0 : 1);
            }
            double ms = 0;
            if (read(fd[0], &ms, sizeof ms) != sizeof ms) return 1;
            waitpid(pid, NULL, 0);
            touch[w * trials + t] = ms;
            life[w * trials + t] = now_ms() - start;
            close(fd[0]);
            close(fd[1]);
        }
    }
    printf("%zu MiB, %d trials each (ms: min median p90 max mean)\n", mib, trials);
    for (int w = 0; w < WAYS; w++) {
        if (!strchr(ways, '0' + w)) continue;
        double* a = touch + w * trials;
        double* l = life + w * trials;
        double sum = 0, lsum = 0;
        for (int t = 0; t < trials; t++) sum += a[t], lsum += l[t];
        qsort(a, trials, sizeof *a, cmp);
        qsort(l, trials, sizeof *l, cmp);
        printf("%-15s touch %6.2f %6.2f %6.2f %6.2f %6.2f   process %6.2f %6.2f %6.2f %6.2f %6.2f\n", names[w],
               a[0], a[trials / 2], a[trials * 9 / 10], a[trials - 1], sum / trials, l[0], l[trials / 2],
               l[trials * 9 / 10], l[trials - 1], lsum / trials);
    }
    return 0;
}
