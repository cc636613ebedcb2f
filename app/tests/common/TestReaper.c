/* Runs a test program (or the X server script around it) so that nothing it
 * starts outlives it:
 *
 *   quillmate_test_reaper command [argument ...]
 *
 * It becomes a child subreaper, so that a process the test leaves behind
 * stays below it instead of going to init: a copy of the program started
 * detached (a relaunch), an opener's viewer, an X server that a test which
 * crashed could no longer end. CTest's time-out ends the whole tree below
 * it, and once the command has ended, whatever still runs is named on
 * standard error, asked to end (SIGTERM), and killed a few seconds later.
 * The exit status is the command's; a command ended by a signal ends this
 * program by the same signal. */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxLeftovers = 256 };

static volatile pid_t command_pid = 0;

static void forward_signal(int signal_number) {
    if (command_pid > 0) {
        kill(command_pid, signal_number);
    }
}

/* The parent process id in /proc/<pid>/stat: the field after the name,
 * which is in parentheses and may itself hold spaces and parentheses. */
static pid_t parent_of(const char* pid_text) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%s/stat", pid_text);
    FILE* file = fopen(path, "r");
    if (file == NULL) {
        return 0;
    }
    char line[1024];
    const size_t length = fread(line, 1, sizeof line - 1, file);
    fclose(file);
    line[length] = '\0';
    const char* name_end = strrchr(line, ')');
    char state = 0;
    int parent = 0;
    if (name_end == NULL || sscanf(name_end + 1, " %c %d", &state, &parent) != 2) {
        return 0;
    }
    return (pid_t)parent;
}

/* This process's children (after the command has ended: what the test left). */
static int own_children(pid_t* children, int capacity) {
    DIR* proc = opendir("/proc");
    if (proc == NULL) {
        return 0;
    }
    const pid_t self = getpid();
    int count = 0;
    struct dirent* entry;
    while ((entry = readdir(proc)) != NULL && count < capacity) {
        if (!isdigit((unsigned char)entry->d_name[0])) {
            continue;
        }
        if (parent_of(entry->d_name) == self) {
            children[count++] = (pid_t)atoi(entry->d_name);
        }
    }
    closedir(proc);
    return count;
}

static void describe(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/cmdline", (int)pid);
    char text[512] = "";
    FILE* file = fopen(path, "r");
    size_t length = 0;
    if (file != NULL) {
        length = fread(text, 1, sizeof text - 1, file);
        fclose(file);
    }
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\0') {
            text[i] = ' ';
        }
    }
    text[length] = '\0';
    fprintf(stderr, "quillmate_test_reaper: the test left %d running: %s\n", (int)pid, text);
}

static void reap_finished(void) {
    while (waitpid(-1, NULL, WNOHANG) > 0) {
    }
}

static double seconds_now(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* Ends everything below this process. Only own children are signalled (a
 * child is not reaped by anyone else, so its pid cannot have been reused);
 * the children of an ended one come here in turn. */
static void end_leftovers(void) {
    pid_t told[kMaxLeftovers];
    int told_count = 0;
    for (int round = 0; round < 50; ++round) {
        reap_finished();
        pid_t children[kMaxLeftovers];
        const int count = own_children(children, kMaxLeftovers);
        if (count == 0) {
            return;
        }
        for (int i = 0; i < count; ++i) {
            int known = 0;
            for (int j = 0; j < told_count; ++j) {
                known = known || told[j] == children[i];
            }
            if (!known) {
                describe(children[i]);
                kill(children[i], SIGTERM);
                if (told_count < kMaxLeftovers) {
                    told[told_count++] = children[i];
                }
            }
        }
        /* A few seconds to end on their own (a sanitizer build under load
         * is slow to), then no more. */
        const double deadline = seconds_now() + 5.0;
        while (seconds_now() < deadline && own_children(children, kMaxLeftovers) > 0) {
            reap_finished();
            usleep(50 * 1000);
        }
        const int remaining = own_children(children, kMaxLeftovers);
        for (int i = 0; i < remaining; ++i) {
            kill(children[i], SIGKILL);
        }
        usleep(50 * 1000);
    }
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s command [argument ...]\n", argv[0]);
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        perror("quillmate_test_reaper: PR_SET_CHILD_SUBREAPER");
    }
    struct sigaction forward;
    memset(&forward, 0, sizeof forward);
    forward.sa_handler = forward_signal;
    sigemptyset(&forward.sa_mask);
    forward.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &forward, NULL);
    sigaction(SIGINT, &forward, NULL);
    sigaction(SIGHUP, &forward, NULL);

    const pid_t child = fork();
    if (child < 0) {
        perror("quillmate_test_reaper: fork");
        return 1;
    }
    if (child == 0) {
        execvp(argv[1], argv + 1);
        fprintf(stderr, "quillmate_test_reaper: cannot run %s: %s\n", argv[1], strerror(errno));
        _exit(127);
    }
    command_pid = child;
    int status = 0;
    for (;;) {
        int reaped_status = 0;
        const pid_t reaped = waitpid(-1, &reaped_status, 0);
        if (reaped == child) {
            status = reaped_status;
            break;
        }
        if (reaped < 0 && errno != EINTR) {
            perror("quillmate_test_reaper: waitpid");
            return 1;
        }
        /* Otherwise one the test left, which ended on its own. */
    }
    command_pid = 0;
    end_leftovers();
    fflush(stderr);
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}
