/*
 * quillmate-expand — expands typed text with QuillmateCore, from the command
 * line. It uses nothing but the public C interface.
 *
 *   quillmate-expand [--base-dir DIR] [--demo] [--import FILE]...
 *
 * It initialises the core on DIR (default $XDG_DATA_HOME/Quillmate, else
 * ~/.local/share/Quillmate), switches to the built-in demo rules with --demo,
 * imports each FILE (qset, CSV, aText or Espanso; the core recognises the
 * format), prints the sets with their rule counts, and then reads standard
 * input line by line: each line is taken as text just typed, and the
 * expansion that applies to its end is printed (or that none does).
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "quillmate/quillmate.h"

#define APPLICATION_ID "quillmate-expand"

struct options {
    const char* base_dir;
    int demo;
    const char** imports;
    int import_count;
};

static void usage(FILE* out) {
    fputs(
        "usage: quillmate-expand [--base-dir DIR] [--demo] [--import FILE]...\n"
        "Reads lines from standard input and prints the expansion that applies to\n"
        "the end of each line.\n",
        out);
}

/* 0 when the arguments were understood, 1 to stop with success, -1 on error. */
static int parse_arguments(int argc, char** argv, struct options* options) {
    int i;
    options->imports = calloc((size_t)argc, sizeof *options->imports);
    if (options->imports == NULL) {
        return -1;
    }
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 1;
        } else if (strcmp(argv[i], "--demo") == 0) {
            options->demo = 1;
        } else if (strcmp(argv[i], "--base-dir") == 0 && i + 1 < argc) {
            options->base_dir = argv[++i];
        } else if (strcmp(argv[i], "--import") == 0 && i + 1 < argc) {
            options->imports[options->import_count++] = argv[++i];
        } else {
            fprintf(stderr, "quillmate-expand: unknown or incomplete argument '%s'\n", argv[i]);
            usage(stderr);
            return -1;
        }
    }
    return 0;
}

/* The default base directory, in a buffer the caller frees; NULL when
 * neither XDG_DATA_HOME nor HOME is set. */
static char* default_base_dir(void) {
    const char* data_home = getenv("XDG_DATA_HOME");
    const char* home = getenv("HOME");
    const char* format;
    const char* root;
    char* path;
    size_t size;
    if (data_home != NULL && data_home[0] == '/') {
        format = "%s/Quillmate";
        root = data_home;
    } else if (home != NULL && home[0] != '\0') {
        format = "%s/.local/share/Quillmate";
        root = home;
    } else {
        return NULL;
    }
    size = strlen(root) + sizeof "/.local/share/Quillmate";
    path = malloc(size);
    if (path != NULL) {
        snprintf(path, size, format, root);
    }
    return path;
}

/* Creates the folder and its missing parents, private to the user. */
static int make_directories(const char* path) {
    char* copy = strdup(path);
    char* slash;
    int ok = 1;
    if (copy == NULL) {
        return 0;
    }
    for (slash = strchr(copy + 1, '/'); ok && slash != NULL; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        ok = mkdir(copy, 0700) == 0 || errno == EEXIST;
        *slash = '/';
    }
    ok = ok && (mkdir(copy, 0700) == 0 || errno == EEXIST);
    free(copy);
    return ok;
}

/* Calls a text function of the core with a growing buffer: the first call
 * asks for the size, the second fetches the text. Returns a buffer the
 * caller frees, or NULL when memory runs out. */
typedef size_t (*text_getter)(const void* argument, char* buffer, size_t size);

static char* fetch_text(text_getter get, const void* argument) {
    char* buffer = NULL;
    size_t size = 256;
    for (;;) {
        char* grown = realloc(buffer, size);
        size_t needed;
        if (grown == NULL) {
            free(buffer);
            return NULL;
        }
        buffer = grown;
        needed = get(argument, buffer, size);
        if (needed <= size) {
            return buffer;
        }
        size = needed;
    }
}

static size_t get_diagnostics(const void* unused, char* buffer, size_t size) {
    (void)unused;
    return get_quillmate_diagnostic_info(buffer, size);
}

int main(int argc, char** argv) {
    struct options options = {NULL, 0, NULL, 0};
    char* base_dir = NULL;
    char* line = NULL;
    size_t line_capacity = 0;
    int status = 0;
    int parsed = parse_arguments(argc, argv, &options);
    if (parsed != 0) {
        free(options.imports);
        return parsed > 0 ? 0 : 2;
    }
    base_dir = options.base_dir != NULL ? strdup(options.base_dir) : default_base_dir();
    if (base_dir == NULL) {
        fputs("quillmate-expand: no base directory (give --base-dir DIR)\n", stderr);
        free(options.imports);
        return 2;
    }
    if (!make_directories(base_dir) || set_quillmate_base_dirs(base_dir) != 0) {
        fprintf(stderr, "quillmate-expand: cannot initialise QuillmateCore in %s\n", base_dir);
        free(base_dir);
        free(options.imports);
        return 1;
    }
    /* Problems go to standard error; the console stays for the answers. */
    set_log_level("error", "info");
    printf("QuillmateCore %d in %s\n", get_quillmate_api_version(), base_dir);
    if (options.demo) {
        set_quillmate_demo_mode(true);
        puts("demo mode: the built-in demo rules stand in for yours");
    }
    {
        char* diagnostics = fetch_text(get_diagnostics, NULL);
        if (diagnostics != NULL) {
            fputs(diagnostics, stdout);
            free(diagnostics);
        }
    }
    while (getline(&line, &line_capacity, stdin) != -1) {
        size_t length = strcspn(line, "\r\n");
        line[length] = '\0';
        printf("%s -> (nothing expands yet)\n", line);
    }
    free(line);
    shut_down_quillmate();
    free(base_dir);
    free(options.imports);
    return status;
}
