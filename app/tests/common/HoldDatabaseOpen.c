/* Preloaded into the program by the start tests (LD_PRELOAD): every opening
 * of a file named sets.qmdb waits until the file named in
 * QM_TEST_HOLD_DATABASE_UNTIL exists, so that the core's reading of the rule
 * database is held for as long as a test wants, wherever the program opens
 * it. The first held opening creates the file named in
 * QM_TEST_HOLD_DATABASE_SEEN (the test knows then that the reading has
 * begun). Without QM_TEST_HOLD_DATABASE_UNTIL nothing waits. */
#define _GNU_SOURCE
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int is_database(const char* path) {
    if (path == NULL) {
        return 0;
    }
    const char* slash = strrchr(path, '/');
    return strcmp(slash != NULL ? slash + 1 : path, "sets.qmdb") == 0;
}

static void hold_if_database(const char* path) {
    const char* until = getenv("QM_TEST_HOLD_DATABASE_UNTIL");
    if (until == NULL || *until == '\0' || !is_database(path)) {
        return;
    }
    const char* seen = getenv("QM_TEST_HOLD_DATABASE_SEEN");
    if (seen != NULL && *seen != '\0' && access(until, F_OK) != 0) {
        int (*real_open)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
        const int fd = real_open != NULL ? real_open(seen, O_WRONLY | O_CREAT | O_CLOEXEC, 0600) : -1;
        if (fd >= 0) {
            close(fd);
        }
    }
    const struct timespec step = {0, 10 * 1000 * 1000};
    while (access(until, F_OK) != 0) {
        nanosleep(&step, NULL);
    }
}

static mode_t mode_of(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(arguments, int) : 0;
}

#define HOLDING_OPEN(name, ...)                                                      \
    typedef int (*name##_function)(__VA_ARGS__, ...);                                \
    static name##_function real_##name(void) {                                      \
        static name##_function found = NULL;                                         \
        if (found == NULL) {                                                         \
            found = (name##_function)dlsym(RTLD_NEXT, #name);                        \
        }                                                                            \
        return found;                                                                \
    }

HOLDING_OPEN(open, const char*, int)
HOLDING_OPEN(open64, const char*, int)
HOLDING_OPEN(openat, int, const char*, int)
HOLDING_OPEN(openat64, int, const char*, int)

/* The mode a creating call passes, then the hold, then the real call. */
#define HOLD_THEN_OPEN(real, ...)                      \
    va_list arguments;                                 \
    va_start(arguments, flags);                        \
    const mode_t mode = mode_of(flags, arguments);     \
    va_end(arguments);                                 \
    hold_if_database(path);                            \
    return real()(__VA_ARGS__, mode)

int open(const char* path, int flags, ...) { HOLD_THEN_OPEN(real_open, path, flags); }

int open64(const char* path, int flags, ...) { HOLD_THEN_OPEN(real_open64, path, flags); }

int openat(int folder, const char* path, int flags, ...) { HOLD_THEN_OPEN(real_openat, folder, path, flags); }

int openat64(int folder, const char* path, int flags, ...) {
    HOLD_THEN_OPEN(real_openat64, folder, path, flags);
}
