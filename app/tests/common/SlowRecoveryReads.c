/* Preloaded into the program by the storage tests (LD_PRELOAD): from the
 * moment the program removes a copy of the rule database that it could not
 * finish (sets.qmdb.rebuilding: the core tries to make the damaged file
 * again from its records, and removes the copy when a table cannot be read
 * to its end), every read of a page of sets.qmdb past its first made by the
 * thread that removed the copy waits QM_TEST_SLOW_READS_MS milliseconds, as
 * from a slow disk. What that thread reads of the file from then on (its
 * count of what the damage lost) takes that long per page, which a small
 * file in a test makes as long as a large one on a person's disk; the reads
 * of other threads (a save at the end) go at the disk's pace. The removal
 * creates the file named in QM_TEST_SLOW_READS_SEEN, so that the test knows
 * the count runs. Without QM_TEST_SLOW_READS_MS nothing changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* The thread that counts, once it removed the copy; 0 before. */
static atomic_int slowed_thread = 0;

static int ends_with(const char* path, const char* name) {
    if (path == NULL) {
        return 0;
    }
    const size_t length = strlen(path);
    const size_t tail = strlen(name);
    return length >= tail && strcmp(path + length - tail, name) == 0 &&
           (length == tail || path[length - tail - 1] == '/');
}

static long slow_read_milliseconds(void) {
    const char* value = getenv("QM_TEST_SLOW_READS_MS");
    return value != NULL ? strtol(value, NULL, 10) : 0;
}

/* A removal of a copy that exists: the one made before the copy began is
 * of no file and changes nothing. */
static void note_removal(int folder, const char* path) {
    struct stat status;
    if (slow_read_milliseconds() <= 0 || !ends_with(path, "sets.qmdb.rebuilding") ||
        fstatat(folder, path, &status, 0) != 0) {
        return;
    }
    int none = 0;
    if (atomic_compare_exchange_strong(&slowed_thread, &none, (int)gettid())) {
        const char* seen = getenv("QM_TEST_SLOW_READS_SEEN");
        if (seen != NULL && *seen != '\0') {
            int (*real_open)(const char*, int, ...) =
                (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
            const int fd =
                real_open != NULL ? real_open(seen, O_WRONLY | O_CREAT | O_CLOEXEC, 0600) : -1;
            if (fd >= 0) {
                close(fd);
            }
        }
    }
}

static void slow_if_database_page(int fd, off_t offset) {
    if (atomic_load(&slowed_thread) != (int)gettid() || offset < 4096) {
        return;
    }
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) {
        return;
    }
    target[length] = '\0';
    if (!ends_with(target, "sets.qmdb")) {
        return;
    }
    const long milliseconds = slow_read_milliseconds();
    const struct timespec wait = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&wait, NULL);
}

#define REAL(name, type)                           \
    static type real_##name(void) {                \
        static type found = NULL;                  \
        if (found == NULL) {                       \
            found = (type)dlsym(RTLD_NEXT, #name); \
        }                                          \
        return found;                              \
    }

typedef int (*remove_function)(const char*);
typedef int (*unlinkat_function)(int, const char*, int);
typedef ssize_t (*pread_function)(int, void*, size_t, off_t);
REAL(remove, remove_function)
REAL(unlink, remove_function)
REAL(unlinkat, unlinkat_function)
REAL(pread, pread_function)
REAL(pread64, pread_function)

int remove(const char* path) {
    note_removal(AT_FDCWD, path);
    return real_remove()(path);
}

int unlink(const char* path) {
    note_removal(AT_FDCWD, path);
    return real_unlink()(path);
}

int unlinkat(int folder, const char* path, int flags) {
    note_removal(folder, path);
    return real_unlinkat()(folder, path, flags);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    slow_if_database_page(fd, offset);
    return real_pread()(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
    slow_if_database_page(fd, offset);
    return real_pread64()(fd, buffer, size, offset);
}
