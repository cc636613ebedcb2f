/*
 * quillmate-expand — expands typed text with QuillmateCore, from the command
 * line. It uses nothing but the public C interface.
 *
 *   quillmate-expand [--base-dir DIR] [--demo] [--check] [--import FILE]...
 *
 * It initialises the core on DIR (default $XDG_DATA_HOME/Quillmate, else
 * ~/.local/share/Quillmate), or with --demo on a private folder of its own
 * that it removes again (the demo saves nothing) with the built-in demo rules,
 * imports each FILE (qset, CSV, aText or Espanso; the core recognises the
 * format), prints the sets with their rule counts, and then reads standard
 * input line by line: each line is taken as text just typed, and the
 * expansion that applies to its end is printed (or that none does). A line
 * that ends in a space or a punctuation mark was ended by that key, as a
 * typed word is; any other line is ended by the Enter key.
 *
 * Results go to standard output; the core's log lines, failures and the
 * progress of a long import go to standard error.
 */
#define _XOPEN_SOURCE 700
#include <ctype.h>
#include <errno.h>
#include <ftw.h>
#include <locale.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>
#include <wctype.h>

#include "quillmate/quillmate.h"

#define APPLICATION_ID "quillmate-expand"

struct options {
    const char* base_dir;
    int demo;
    int check;
    const char** imports;
    int import_count;
};

static void usage(FILE* out) {
    fputs(
        "usage: quillmate-expand [--base-dir DIR] [--demo] [--check] [--import FILE]...\n"
        "\n"
        "Reads lines from standard input and prints, for each, the expansion that\n"
        "applies to the end of the line (as if you had just typed it). A space or a\n"
        "punctuation mark at the end of a line is the key that ended the last word\n"
        "(rules that wait for the end of a word expand, and it stays after the\n"
        "expansion); any other line ends with the Enter key.\n"
        "\n"
        "  --base-dir DIR  where the rules are kept (default $XDG_DATA_HOME/Quillmate,\n"
        "                  else ~/.local/share/Quillmate); imports add up there\n"
        "                  from run to run\n"
        "  --demo          use the built-in demo rules instead of yours; nothing is\n"
        "                  saved, not even the data folder (--base-dir is not used)\n"
        "  --check         wait for the full check of the database before reading\n"
        "                  standard input, and say what it found (a large file may\n"
        "                  take a while); without it, damage the start found is said\n"
        "  --import FILE   import FILE first: a qset file, a CSV file (one rule per\n"
        "                  row: abbreviation,expansion; an optional header row\n"
        "                  abbreviation,expansion), an aText document or an Espanso\n"
        "                  match file (.yml); may be given several times\n"
        "  -h, --help      show this text\n"
        "\n"
        "Example: echo \"Best regards sig\" | quillmate-expand --demo\n",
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
        } else if (strcmp(argv[i], "--check") == 0) {
            options->check = 1;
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

/* The demo's private folder: made fresh under $TMPDIR (else /tmp), readable
 * by the user only, and removed at the end, so that a demo leaves nothing
 * behind. NULL when it cannot be made. */
static char* make_demo_dir(void) {
    const char* tmp = getenv("TMPDIR");
    const char* root = tmp != NULL && tmp[0] == '/' ? tmp : "/tmp";
    size_t size = strlen(root) + sizeof "/quillmate-demo-XXXXXX";
    char* path = malloc(size);
    if (path == NULL) {
        return NULL;
    }
    snprintf(path, size, "%s/quillmate-demo-XXXXXX", root);
    if (mkdtemp(path) == NULL) {
        free(path);
        return NULL;
    }
    return path;
}

static int remove_entry(const char* path, const struct stat* info, int type, struct FTW* walk) {
    (void)info;
    (void)type;
    (void)walk;
    remove(path);
    return 0;
}

/* Removes the folder and everything in it, without following links. */
static void remove_tree(const char* path) {
    nftw(path, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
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

/* ---- A small reader for the JSON the core answers ---------------------- */

/* Skips white space. */
static const char* skip_space(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
        ++p;
    }
    return p;
}

/* Reads a JSON string at `p` into `out` (escapes other than \" and \\ are
 * kept as written; that is enough for printing names). Returns the position
 * after it, or NULL when it is no string. */
static const char* read_string(const char* p, char* out, size_t capacity) {
    size_t length = 0;
    if (*p != '"') {
        return NULL;
    }
    for (++p; *p != '"'; ++p) {
        if (*p == '\0') {
            return NULL;
        }
        if (*p == '\\' && (p[1] == '"' || p[1] == '\\')) {
            ++p;
        } else if (*p == '\\' && p[1] != '\0') {
            if (length + 1 < capacity) {
                out[length++] = *p;
            }
            ++p;
        }
        if (length + 1 < capacity) {
            out[length++] = *p;
        }
    }
    if (capacity > 0) {
        out[length] = '\0';
    }
    return p + 1;
}

/* Walks one JSON value and calls `on_set` for every object that has a text
 * member "name" and a number member "rules_count": the sets of a set list,
 * wherever they stand (local, personal or in a team folder). Returns the
 * position after the value, or NULL for malformed JSON. */
typedef void (*set_visitor)(const char* name, long rules, void* data);

static const char* walk_value(const char* p, set_visitor on_set, void* data, int depth) {
    p = skip_space(p);
    if (depth > 64) {
        return NULL;
    }
    if (*p == '{') {
        char key[64];
        char name[256] = "";
        long rules = -1;
        p = skip_space(p + 1);
        while (*p != '}') {
            p = read_string(p, key, sizeof key);
            if (p == NULL) {
                return NULL;
            }
            p = skip_space(p);
            if (*p != ':') {
                return NULL;
            }
            p = skip_space(p + 1);
            if (strcmp(key, "name") == 0 && *p == '"') {
                p = read_string(p, name, sizeof name);
            } else if (strcmp(key, "rules_count") == 0) {
                char* end;
                rules = strtol(p, &end, 10);
                p = end == p ? NULL : end;
            } else {
                p = walk_value(p, on_set, data, depth + 1);
            }
            if (p == NULL) {
                return NULL;
            }
            p = skip_space(p);
            if (*p == ',') {
                p = skip_space(p + 1);
            } else if (*p != '}') {
                return NULL;
            }
        }
        if (rules >= 0 && name[0] != '\0' && on_set != NULL) {
            on_set(name, rules, data);
        }
        return p + 1;
    }
    if (*p == '[') {
        p = skip_space(p + 1);
        while (*p != ']') {
            p = walk_value(p, on_set, data, depth + 1);
            if (p == NULL) {
                return NULL;
            }
            p = skip_space(p);
            if (*p == ',') {
                p = skip_space(p + 1);
            } else if (*p != ']') {
                return NULL;
            }
        }
        return p + 1;
    }
    if (*p == '"') {
        return read_string(p, NULL, 0);
    }
    /* A number, true, false or null. */
    if (*p == '\0' || strchr(",]}", *p) != NULL) {
        return NULL;
    }
    while (*p != '\0' && strchr(",]} \t\r\n", *p) == NULL) {
        ++p;
    }
    return p;
}

/* The text value of the member `key` of a flat JSON object, into `out`;
 * 0 when there is none. */
static int json_text_member(const char* json, const char* key, char* out, size_t capacity) {
    char pattern[80];
    const char* at;
    snprintf(pattern, sizeof pattern, "\"%s\":", key);
    at = strstr(json, pattern);
    if (at == NULL) {
        return 0;
    }
    return read_string(skip_space(at + strlen(pattern)), out, capacity) != NULL;
}

/* ---- Calls into the core ------------------------------------------------ */

static size_t get_set_list(const void* unused, char* buffer, size_t size) {
    (void)unused;
    return get_all_quillmate_sets(NULL, false, buffer, size);
}

/* With a non-NULL argument, after the verdict of the start's full check. */
static size_t get_health(const void* after_check, char* buffer, size_t size) {
    return get_quillmate_database_health(after_check != NULL, buffer, size);
}

/* Says why the core refused to start on `base_dir`: the database may not be
 * read, another program holds it, it is no regular file (a named pipe is
 * never opened), or it is damaged. */
static void explain_refused_start(const char* base_dir) {
    char* health = fetch_text(get_health, NULL);
    char message[1024] = "";
    char state[64] = "";
    if (health != NULL) {
        json_text_member(health, "message", message, sizeof message);
        json_text_member(health, "state", state, sizeof state);
    }
    if (message[0] != '\0') {
        fprintf(stderr, "quillmate-expand: cannot initialise QuillmateCore in %s: %s%s\n", base_dir,
                message,
                strcmp(state, "not_usable") == 0
                    ? " (nothing was changed; try again once it can be used)"
                    : "");
    } else {
        fprintf(stderr, "quillmate-expand: cannot initialise QuillmateCore in %s\n", base_dir);
    }
    free(health);
}

static size_t get_preflight(const void* path, char* buffer, size_t size) {
    return import_preflight_file((const char*)path, buffer, size);
}

struct import_call {
    const char* format;
    const char* path;
};

static size_t run_import(const void* argument, char* buffer, size_t size) {
    const struct import_call* call = argument;
    if (strcmp(call->format, "qset") == 0) {
        return import_qset_file(call->path, NULL, buffer, size);
    } else if (strcmp(call->format, "csv") == 0) {
        return import_csv_file(call->path, NULL, buffer, size);
    } else if (strcmp(call->format, "atext") == 0) {
        return import_atext_file(call->path, NULL, buffer, size);
    }
    return import_espanso_file(call->path, NULL, buffer, size);
}

/* ---- Reading an import result ------------------------------------------- */

/* The first integer member `key` of the JSON text; `fallback` without one. */
static long json_int_member(const char* json, const char* key, long fallback) {
    char pattern[80];
    const char* at;
    char* end;
    long value;
    snprintf(pattern, sizeof pattern, "\"%s\":", key);
    at = strstr(json, pattern);
    if (at == NULL) {
        return fallback;
    }
    value = strtol(at + strlen(pattern), &end, 10);
    return end == at + strlen(pattern) ? fallback : value;
}

/* Calls `on_entry` with the abbreviation and reason of every object in every
 * array named `key` (the sets of an import result each have one), at most
 * `limit` times; returns how many entries there are in all. */
typedef void (*entry_visitor)(const char* abbreviation, const char* reason);

static long visit_entries(const char* json, const char* key, long limit, entry_visitor on_entry) {
    char pattern[80];
    long count = 0;
    const char* at = json;
    snprintf(pattern, sizeof pattern, "\"%s\":[", key);
    while ((at = strstr(at, pattern)) != NULL) {
        const char* p = skip_space(at + strlen(pattern));
        while (*p == '{') {
            char name[64];
            char abbreviation[256] = "";
            char reason[512] = "";
            p = skip_space(p + 1);
            while (*p == '"') {
                p = read_string(p, name, sizeof name);
                if (p == NULL || *(p = skip_space(p)) != ':') {
                    return count;
                }
                p = skip_space(p + 1);
                if (strcmp(name, "abbreviation") == 0) {
                    p = read_string(p, abbreviation, sizeof abbreviation);
                } else if (strcmp(name, "reason") == 0) {
                    p = read_string(p, reason, sizeof reason);
                } else {
                    p = walk_value(p, NULL, NULL, 0);
                }
                if (p == NULL) {
                    return count;
                }
                p = skip_space(p);
                if (*p == ',') {
                    p = skip_space(p + 1);
                }
            }
            if (*p != '}') {
                return count;
            }
            if (count++ < limit) {
                on_entry(abbreviation, reason);
            }
            p = skip_space(p + 1);
            if (*p == ',') {
                p = skip_space(p + 1);
            }
        }
        at = p;
    }
    return count;
}

static void print_disabled(const char* abbreviation, const char* reason) {
    printf("  disabled %s: %s (enable it in the editor once you trust it)\n", abbreviation, reason);
}

static void print_skipped(const char* abbreviation, const char* reason) {
    printf("  skipped %s: %s\n", abbreviation[0] != '\0' ? abbreviation : "(file)", reason);
}

/* Row numbers a CSV import skipped, as one line. */
static void print_skipped_rows(const char* json) {
    const char* at = strstr(json, "\"skipped_lines\":[");
    long shown = 0;
    long total = 0;
    const char* p;
    if (at == NULL) {
        return;
    }
    p = at + strlen("\"skipped_lines\":[");
    while (*p != ']' && *p != '\0') {
        char* end;
        long row = strtol(p, &end, 10);
        if (end == p) {
            break;
        }
        if (shown < 10) {
            printf(shown == 0 ? "  skipped rows %ld" : ", %ld", row);
            ++shown;
        }
        ++total;
        p = *end == ',' ? end + 1 : end;
    }
    if (total > shown) {
        printf(" and %ld more", total - shown);
    }
    if (total > 0) {
        puts(" (empty abbreviation or expansion, too few columns, or a repeated abbreviation)");
    }
}

/* ---- Progress of a long import on a terminal ---------------------------- */

struct progress {
    const char* path;
    pthread_mutex_t mutex;
    pthread_cond_t done_signal;
    int done;
    int shown;
};

/* After a second, shows on standard error how long the import has run, and
 * keeps it up to date until the import ends. */
static void* show_progress(void* argument) {
    struct progress* progress = argument;
    const time_t start = time(NULL);
    pthread_mutex_lock(&progress->mutex);
    while (!progress->done) {
        struct timespec wake;
        clock_gettime(CLOCK_REALTIME, &wake);
        wake.tv_sec += 1;
        pthread_cond_timedwait(&progress->done_signal, &progress->mutex, &wake);
        if (!progress->done) {
            fprintf(stderr, "\rimporting %s ... %lds", progress->path, (long)(time(NULL) - start));
            fflush(stderr);
            progress->shown = 1;
        }
    }
    if (progress->shown) {
        fputs("\r\033[K", stderr);
        fflush(stderr);
    }
    pthread_mutex_unlock(&progress->mutex);
    return NULL;
}

/* The import itself, with a progress line when standard error is a
 * terminal. */
static char* import_with_progress(struct import_call* call) {
    struct progress progress;
    pthread_t thread;
    int started = 0;
    char* result;
    progress.path = call->path;
    progress.done = 0;
    progress.shown = 0;
    pthread_mutex_init(&progress.mutex, NULL);
    pthread_cond_init(&progress.done_signal, NULL);
    if (isatty(STDERR_FILENO)) {
        started = pthread_create(&thread, NULL, show_progress, &progress) == 0;
    }
    result = fetch_text(run_import, call);
    if (started) {
        pthread_mutex_lock(&progress.mutex);
        progress.done = 1;
        pthread_cond_signal(&progress.done_signal);
        pthread_mutex_unlock(&progress.mutex);
        pthread_join(thread, NULL);
    }
    pthread_cond_destroy(&progress.done_signal);
    pthread_mutex_destroy(&progress.mutex);
    return result;
}

/* One sentence for a file whose format the core does not recognise. */
static const char* unrecognised_reason(const char* reason) {
    if (strcmp(reason, "file_not_readable") == 0) {
        return "there is no readable file at that path";
    }
    if (strcmp(reason, "unrecognized_format") == 0) {
        return "it is no qset file, and its name does not end in .csv, .yml, .yaml, .atext "
               "or .json (aText)";
    }
    if (strcmp(reason, "header_too_large") == 0 || strcmp(reason, "truncated") == 0 ||
        strcmp(reason, "bad_magic") == 0 || strcmp(reason, "malformed_header") == 0) {
        return "the qset file is damaged";
    }
    if (strcmp(reason, "unsupported_version") == 0) {
        return "the qset file was written by a newer version";
    }
    return "its content cannot be read";
}

/* Imports one file in the format the preflight recognises, and says what
 * came of it: how many rules were imported, skipped and disabled, and why.
 * 0 on success. */
static int import_file(const char* path) {
    char format[32] = "";
    char reason[64] = "";
    char* report = fetch_text(get_preflight, path);
    char* result;
    struct import_call call;
    long imported;
    long skipped;
    long disabled;
    const char* failure;
    if (report == NULL) {
        return -1;
    }
    /* A file of a known format goes to its importer even when the preflight
     * finds nothing to import: the importer says why. */
    if (report[0] != '{' || !json_text_member(report, "format", format, sizeof format) ||
        strcmp(format, "unknown") == 0) {
        json_text_member(report, "reason", reason, sizeof reason);
        fprintf(stderr, "quillmate-expand: cannot import %s: %s.\n", path,
                report[0] == '{' ? unrecognised_reason(reason) : report);
        free(report);
        return -1;
    }
    free(report);
    call.format = format;
    call.path = path;
    result = import_with_progress(&call);
    if (result == NULL) {
        return -1;
    }
    /* Results are JSON; anything else is the core's error text, whose
     * "... import failed, " start says nothing the line does not. */
    if (result[0] != '{') {
        failure = strstr(result, "import failed, ");
        failure = failure != NULL ? failure + strlen("import failed, ") : result;
        fprintf(stderr, "quillmate-expand: cannot import %s: %s\n", path, failure);
        free(result);
        return -1;
    }
    imported = json_int_member(result, "total_imported_count", 0);
    skipped = json_int_member(result, "total_skipped_count", 0);
    disabled = visit_entries(result, "disabled_rules", 0, print_disabled);
    printf("%s (%s): %ld rule%s imported, %ld skipped, %ld disabled\n", path, format, imported,
           imported == 1 ? "" : "s", skipped, disabled);
    visit_entries(result, "disabled_rules", 20, print_disabled);
    if (visit_entries(result, "skipped_rules", 20, print_skipped) > 20) {
        puts("  (more skipped rules not shown)");
    }
    print_skipped_rows(result);
    if (imported == 0 && skipped > 0) {
        puts(
            "  (a rule whose abbreviation the set holds already is skipped: importing a file "
            "again adds nothing)");
    }
    free(result);
    return 0;
}

static void print_set(const char* name, long rules, void* count) {
    ++*(int*)count;
    printf("  %s: %ld rule%s\n", name, rules, rules == 1 ? "" : "s");
}

/* Says on standard error what the start (with `after_check`, also its full
 * check, which takes a while on a large file) found damaged in the database:
 * how many records are missing (or that their number is unknown), how many
 * listed rules expand to nothing (counted only with `after_check`: the count
 * goes through every rule), and whether the file was kept as it is. */
static void explain_damage(int after_check) {
    char* health = fetch_text(get_health, after_check ? &after_check : NULL);
    char state[64] = "";
    char message[1024] = "";
    char set_aside[1024] = "";
    if (health == NULL) {
        return;
    }
    json_text_member(health, "state", state, sizeof state);
    json_text_member(health, "message", message, sizeof message);
    if (strcmp(state, "damaged") == 0) {
        const long missing = json_int_member(health, "missing_records", 0);
        const long empty = json_int_member(health, "served_empty_rules", 0);
        const int counted = strstr(health, "\"missing_counted\":false") == NULL;
        fprintf(stderr, "quillmate-expand: the database is damaged: %s\n", message);
        if (!counted) {
            fputs("  an unknown number of records is missing\n", stderr);
        } else if (missing > 0) {
            fprintf(stderr, "  %ld stored record(s) are missing or cannot be read\n", missing);
        }
        if (empty > 0) {
            fprintf(stderr, "  %ld listed rule(s) expand to nothing: their expansion is damaged\n",
                    empty);
        }
        fputs("  the file was kept as it is\n", stderr);
    } else if (json_text_member(health, "rebuilt_set_aside", set_aside, sizeof set_aside)) {
        fprintf(stderr,
                "quillmate-expand: the database was damaged and rebuilt with every record; "
                "the damaged file is kept as %s\n",
                set_aside);
    }
    free(health);
}

static int print_sets(void) {
    int count = 0;
    char* sets = fetch_text(get_set_list, NULL);
    if (sets == NULL) {
        return -1;
    }
    puts("sets:");
    if (walk_value(sets, print_set, &count, 0) == NULL) {
        fprintf(stderr, "quillmate-expand: cannot read the set list: %s\n", sets);
        free(sets);
        return -1;
    }
    if (count == 0) {
        puts("  (none)");
    }
    free(sets);
    return 0;
}

/* Whether the text's last character ends a word when it is typed: a space
 * or a punctuation mark. Letters, digits and the apostrophes ' and ` go on
 * with a word, as the core reads them; a character beyond ASCII is judged
 * by its Unicode class (a text that is not UTF-8 ends no word). */
static int ends_with_typed_word_end(const char* text, size_t length) {
    static locale_t utf8 = (locale_t)0;
    size_t start = length;
    unsigned char last;
    if (length == 0) {
        return 0;
    }
    while (start > 0 && ((unsigned char)text[start - 1] & 0xC0) == 0x80) {
        --start;
    }
    if (start == 0) {
        return 0;
    }
    --start;
    last = (unsigned char)text[start];
    if (last < 0x80) {
        return last == ' ' || last == '\t' || (ispunct(last) && last != '\'' && last != '`');
    }
    if (utf8 == (locale_t)0) {
        utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    }
    if (utf8 == (locale_t)0) {
        return 0;
    }
    {
        const locale_t previous = uselocale(utf8);
        mbstate_t state;
        wchar_t c = 0;
        size_t used;
        int ends;
        memset(&state, 0, sizeof state);
        used = mbrtowc(&c, text + start, length - start, &state);
        ends = used == length - start && (iswspace((wint_t)c) || iswpunct((wint_t)c));
        uselocale(previous);
        return ends;
    }
}

/* Prints what typing `typed` turns into: the text before the abbreviation,
 * the expansion in its place and the text after it. `typed` ends with the
 * key that ended its last word (a space, a punctuation mark or the Enter
 * key, a line break here): rules that wait for the end of a word expand
 * before it, and it stays after the expansion. 0 when a rule applied, 1
 * when none did, -1 when memory ran out. */
static int expand_line(const char* typed, char** buffer, size_t* capacity) {
    char rule[QUILLMATE_UUID_BUFFER_SIZE] = "";
    char mime_type[QUILLMATE_MIME_TYPE_BUFFER_SIZE] = "";
    char context[QUILLMATE_UUID_BUFFER_SIZE] = "";
    size_t prefix_length = 0;
    size_t suffix_length = 0;
    size_t length = strlen(typed);
    int shown = (int)strcspn(typed, "\n");
    size_t needed;
    for (;;) {
        needed =
            find_and_expand_abbreviation(typed, APPLICATION_ID, *buffer, *capacity, rule, mime_type,
                                         context, &prefix_length, &suffix_length, NULL, NULL, NULL);
        if (needed == 0 || needed <= *capacity) {
            break;
        }
        /* Too small: the same call again answers the kept expansion. */
        {
            char* grown = realloc(*buffer, needed);
            if (grown == NULL) {
                return -1;
            }
            *buffer = grown;
            *capacity = needed;
        }
    }
    if (needed == 0 || rule[0] == '\0') {
        printf("%.*s => (no expansion applies)\n", shown, typed);
        return 1;
    }
    if (strncmp(mime_type, "text", 4) != 0) {
        printf("%.*s => (%s, %zu bytes)\n", shown, typed, mime_type, needed);
        return 0;
    }
    printf("%.*s => %.*s%s%s", shown, typed, (int)prefix_length, typed, *buffer,
           typed + length - suffix_length);
    if (suffix_length == 0 || typed[length - 1] != '\n') {
        putchar('\n');
    }
    return 0;
}

int main(int argc, char** argv) {
    struct options options = {NULL, 0, 0, NULL, 0};
    char* base_dir = NULL;
    char* line = NULL;
    size_t line_capacity = 0;
    char* expansion = NULL;
    size_t expansion_capacity = 0;
    int status = 0;
    int parsed = parse_arguments(argc, argv, &options);
    if (parsed != 0) {
        free(options.imports);
        return parsed > 0 ? 0 : 2;
    }
    if (options.demo) {
        /* The core needs a folder even in demo mode; a private one that goes
         * away at the end keeps the user's data folder untouched. */
        base_dir = make_demo_dir();
        if (base_dir == NULL) {
            fprintf(stderr, "quillmate-expand: cannot make a folder for the demo: %s\n",
                    strerror(errno));
            free(options.imports);
            return 1;
        }
    } else {
        base_dir = options.base_dir != NULL ? strdup(options.base_dir) : default_base_dir();
    }
    if (base_dir == NULL) {
        fputs("quillmate-expand: no base directory (give --base-dir DIR)\n", stderr);
        free(options.imports);
        return 2;
    }
    if (!options.demo && !make_directories(base_dir)) {
        fprintf(stderr, "quillmate-expand: cannot make the folder %s: %s\n", base_dir,
                strerror(errno));
        free(base_dir);
        free(options.imports);
        return 1;
    }
    if (set_quillmate_base_dirs(base_dir) != 0) {
        explain_refused_start(base_dir);
        if (options.demo) {
            remove_tree(base_dir);
        }
        free(base_dir);
        free(options.imports);
        return 1;
    }
    /* Problems go to standard error; the console stays for the answers. */
    set_log_level("error", "info");
    if (options.demo) {
        printf("QuillmateCore %d (demo: nothing is saved)\n", get_quillmate_api_version());
    } else {
        printf("QuillmateCore %d in %s\n", get_quillmate_api_version(), base_dir);
    }
    if (options.demo) {
        set_quillmate_demo_mode(true);
        puts("demo mode: the built-in demo rules stand in for yours");
    }
    for (int i = 0; i < options.import_count; ++i) {
        if (import_file(options.imports[i]) != 0) {
            status = 1;
        }
    }
    if (print_sets() != 0) {
        status = 1;
    }
    explain_damage(options.check);
    while (getline(&line, &line_capacity, stdin) != -1) {
        /* A line that ends in a space or a punctuation mark was ended by
         * that key; any other line by the Enter that ended it (a plain line
         * break here). */
        size_t end = strcspn(line, "\r\n");
        if (ends_with_typed_word_end(line, end)) {
            line[end] = '\0';
        } else if (line[end] != '\0') {
            line[end] = '\n';
            line[end + 1] = '\0';
        }
        if (expand_line(line, &expansion, &expansion_capacity) < 0) {
            status = 1;
        }
    }
    free(expansion);
    free(line);
    shut_down_quillmate();
    if (options.demo) {
        remove_tree(base_dir);
    }
    free(base_dir);
    free(options.imports);
    return status;
}
