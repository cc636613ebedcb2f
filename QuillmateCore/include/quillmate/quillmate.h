/*
 * quillmate.h — the C interface of QuillmateCore.
 *
 * QuillmateCore keeps the sets and rules of one user in SQLite databases,
 * matches typed text against them and expands templates. Everything it does
 * is reached through the functions declared here; they have C linkage and
 * this header compiles as C (C99 or later) and as C++.
 *
 * CONVENTIONS
 *
 * Initialisation. Call set_quillmate_base_dirs() (or one of its two
 * siblings) before anything else.
 * Until then every operation refuses: integer functions answer -1 (counts,
 * update_local_settings(), get_local_host_uuid()) or 0 (yes-or-no answers),
 * text functions answer the text "QuillmateCore not initialized".
 *
 * Text arguments are NUL-terminated UTF-8. A NULL text is taken as the empty
 * text. Byte arguments are a pointer and a length; a NULL pointer means no
 * bytes whatever the length.
 *
 * Integer results. 1 (or a count) means success or yes, 0 no or nothing
 * done, -1 "not initialised" or a required argument missing, -2 an
 * unexpected failure inside the core (its message is written to standard
 * error). Each function's comment says which of these it answers.
 *
 * Buffer results. A function that hands back text or data takes a buffer
 * and its size and returns a size_t: the number of bytes the complete result
 * needs, counting the terminating NUL for text. The result is copied only
 * when `buffer` is not NULL and `size` is at least that number; otherwise
 * nothing at all is written (never a partial copy). To read a result:
 *
 *     char small[256];
 *     size_t needed = get_all_local_settings(small, sizeof small);
 *     if (needed > sizeof small) {
 *         char *big = malloc(needed);
 *         get_all_local_settings(big, needed);   // same arguments
 *         ...
 *         free(big);
 *     }
 *
 * The returned size never signals an error: a refused call answers an error
 * text in place of the result (successful results of the data functions are
 * JSON, so a caller tells the two apart by their form). Functions marked
 * "retry-safe" keep a result that did not fit and hand it to the immediately
 * following call with the same arguments, so an expensive operation (a
 * save, a command, an evaluation) runs once; any other call in between
 * discards the kept result.
 *
 * Fixed-size outputs, owned by the caller, written in full whenever the
 * pointer is not NULL:
 *   UUID     40 bytes  (QUILLMATE_UUID_BUFFER_SIZE): 36 lower-case characters
 *            8-4-4-4-12, NUL padded; an absent UUID is the nil UUID.
 *   MIME     256 bytes (QUILLMATE_MIME_TYPE_BUFFER_SIZE): at most 255 bytes
 *            of text, NUL padded.
 *   SHA-256  80 bytes  (QUILLMATE_SHA_BUFFER_SIZE): "sha256:" and 64
 *            lower-case hexadecimal digits, NUL padded. Digest arguments are
 *            accepted with or without the prefix, in either case.
 *
 * Memory. The caller allocates every buffer; the core never returns memory
 * the caller must free, and keeps its own state until shut_down_quillmate()
 * or the end of the process.
 *
 * Threads. Every function may be called from any thread at any time: calls
 * are serialised inside the library, so a slow call (a save, an import)
 * delays others but never races with them. Only pages of
 * get_all_quillmate_set_rules_compact() run beside one another (never beside
 * any other call), so that a client may read a large base on several threads.
 *
 * Errors. No function lets an exception or a signal escape, except
 * force_quillmate_crash(), which aborts the process on purpose.
 */
#ifndef QUILLMATE_QUILLMATE_H
#define QUILLMATE_QUILLMATE_H

#include <stdbool.h>
#include <stddef.h>

#if defined(_WIN32)
#define QUILLMATE_API
#else
#define QUILLMATE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define QUILLMATE_NOEXCEPT noexcept
extern "C" {
#else
#define QUILLMATE_NOEXCEPT
#endif

/** The version of this interface, as returned by get_quillmate_api_version(). */
#define QUILLMATE_API_VERSION 4309
/** Sizes of the fixed outputs; the functions below answer the same numbers. */
#define QUILLMATE_UUID_BUFFER_SIZE 40
#define QUILLMATE_MIME_TYPE_BUFFER_SIZE 256
#define QUILLMATE_SHA_BUFFER_SIZE 80

/* ===================================================================== */
/* Lifecycle and utilities                                               */
/* ===================================================================== */

/** Returns 4309, the version of this interface. Never fails. */
QUILLMATE_API int get_quillmate_api_version(void) QUILLMATE_NOEXCEPT;

/** Returns 1 when the core is initialised, else 0; -2 on an internal failure. */
QUILLMATE_API int get_quillmate_is_initialized(void) QUILLMATE_NOEXCEPT;

/**
 * Sets the level of the console log and of the log file ("trace", "debug",
 * "info", "warn", "error", "critical", "off").
 * Returns 1 when set, 0 when not (for example before initialisation); -2.
 */
QUILLMATE_API int set_log_level(const char* console_level,
                                const char* file_level) QUILLMATE_NOEXCEPT;

/** Returns 40, the size of a UUID output. */
QUILLMATE_API int get_uuid_buffer_size(void) QUILLMATE_NOEXCEPT;
/** Returns 256, the size of a MIME type output. */
QUILLMATE_API int get_mime_type_buffer_size(void) QUILLMATE_NOEXCEPT;
/** Returns 80, the size of a SHA-256 digest output. */
QUILLMATE_API int get_sha_buffer_size(void) QUILLMATE_NOEXCEPT;

/**
 * Returns 1 when `path` is (or holds, in its folder "AppData" or
 * "QuillmateSync") a core directory with at least one valid host database,
 * else 0. Needs no initialisation.
 */
QUILLMATE_API int is_quillmate_base_directory(const char* path) QUILLMATE_NOEXCEPT;

/**
 * Initialises the core on the base directory `path` (created when missing):
 * lays out its folders, chooses or creates this host's database, loads the
 * model and takes in the synced directories stored in the settings.
 * Returns 0 when initialised, -1 when not (an empty path, a folder that
 * cannot be used; get_quillmate_diagnostic_info() then says why), -2 on an
 * internal failure. A save interrupted by the end of a process is rolled
 * back here, so the model loads as it was before that save. May be called
 * again to move to another directory.
 */
QUILLMATE_API int set_quillmate_base_dirs(const char* path) QUILLMATE_NOEXCEPT;
/** As set_quillmate_base_dirs(), leaving the synced directories out. */
QUILLMATE_API int set_quillmate_base_dirs_without_synced_dirs(const char* path) QUILLMATE_NOEXCEPT;
/** As set_quillmate_base_dirs(), starting this host's database over empty. */
QUILLMATE_API int reset_quillmate_base_dirs(const char* path) QUILLMATE_NOEXCEPT;

/**
 * Switches demo mode on or off. In demo mode a built-in model of one set
 * stands in for the user's and every write is refused ("QuillmateCore in
 * demo mode"). Needs an initialised core; does nothing otherwise.
 */
QUILLMATE_API void set_quillmate_demo_mode(bool enable) QUILLMATE_NOEXCEPT;

/**
 * Writes the counted expansion statistics, stops logging and returns the
 * core to the uninitialised state. A later initialisation starts afresh.
 */
QUILLMATE_API void shut_down_quillmate(void) QUILLMATE_NOEXCEPT;

/**
 * The process is ending (true): every long read of a whole database file
 * (the full check beside the start, the check and the rebuild before a
 * write) stops within moments and finds nothing: the file is neither set
 * aside nor rebuilt, and a write that needs such a check is refused
 * (cancelled) instead of waiting seconds for it. Only stores a flag, so it
 * may be called from a signal handler. false lets the checks run again.
 */
QUILLMATE_API void set_quillmate_file_checks_stopped(bool stopped) QUILLMATE_NOEXCEPT;

/**
 * How long a call made on the calling thread waits for the lock of another
 * program (or connection) on a database file before it is refused as busy:
 * `milliseconds` (0: not at all), or a negative value for the process's
 * limit again (1000 ms). A thread that must stay responsive, such as an
 * application's event loop, keeps it short: its reads and saves are refused
 * as busy while another program holds the file, instead of holding the
 * thread for seconds. Applies to this thread only.
 */
QUILLMATE_API void set_quillmate_lock_wait_of_this_thread(int milliseconds) QUILLMATE_NOEXCEPT;

/**
 * Writes the local host's UUID into `uuid` (40 bytes, may be NULL).
 * Returns 0 when written, -1 before initialisation (nothing written), -2.
 */
QUILLMATE_API int get_local_host_uuid(char* uuid) QUILLMATE_NOEXCEPT;

/** The core's cache folder as text (buffer result). */
QUILLMATE_API size_t get_quillmate_cache_directory(char* buffer, size_t size) QUILLMATE_NOEXCEPT;

/**
 * A report of the core's state for problem reports: tab-separated lines
 * (version, mode, directories, databases, model counts, caches, hosts).
 * It also names what the core had to leave out:
 *   DAMAGED_RULES  count=N, then one DAMAGED_RULE line per rule (UUID,
 *                  reason) whose stored expansion cannot be read or fails
 *                  its digest; such rules are never expanded;
 *   SYNCED_DB_FAILED     a synced database that could not be loaded (folder,
 *                        reason);
 *   SKIPPED_PEER_RECORD  a record of another host left out because its
 *                        expansion is damaged (folder, rule UUID, reason);
 *                        this host keeps its own version.
 * Before initialisation, or after a refused one, the report is the text
 * "QuillmateCore not initialized", followed after a refusal by a line
 * INIT_REFUSED with the reason.
 * Buffer result.
 */
QUILLMATE_API size_t get_quillmate_diagnostic_info(char* buffer, size_t size) QUILLMATE_NOEXCEPT;

/**
 * The database files in which this process found damage, as a JSON array
 * ("[]" when none): one object per file with "path", "damaged_records"
 * (rows that fail their check and were not read: their rules and sets are
 * missing from every listing; "damaged_records_by_table" splits them),
 * "damaged_values" (stored expansions a read refused or a live rule names
 * but the file lacks), "damaged_rules" (the first few rows not read, each
 * {"uuid", "reason"}), "kept_copy" (the copy of the file kept before a
 * write into it; empty until then) and "backups" (the folder of the dated
 * backups to restore from). A file with damaged rows is not written to (every save
 * answers the refusal) until it is restored. The same list comes with
 * get_all_quillmate_sets() under "damaged_databases" whenever it is not
 * empty, and as DAMAGED_* lines in the diagnostic report.
 * Before initialisation the text "QuillmateCore not initialized".
 * Buffer result.
 */
QUILLMATE_API size_t get_quillmate_damaged_databases(char* buffer, size_t size) QUILLMATE_NOEXCEPT;

/**
 * As get_quillmate_damaged_databases(), once the full check of the local
 * database that the start runs beside the caller has given its verdict
 * (waits for it, without holding up other calls). A file that fails that
 * check and cannot be rebuilt so that provably every record is kept is
 * listed with "unreadable" (why), "unreadable_records" (how many records
 * were shown missing or misread), "unreadable_by_table" (the same by table:
 * "rules", "sets", "expansion_blobs", ...) and "unreadable_counted" (false:
 * at least that many, the loss could not be counted whole); it is left as
 * it is and every save into it is refused until a backup is restored.
 * Buffer result.
 */
QUILLMATE_API size_t get_quillmate_damaged_databases_after_check(char* buffer,
                                                                 size_t size) QUILLMATE_NOEXCEPT;

/**
 * Before initialisation only (after a start the core refused): puts the
 * newest dated backup under `path`'s "AppData/backups" that opens as a sound
 * database in place of the local host database that fails its check. The
 * damaged file is renamed aside ("sets.qmdb.set-aside-<UTC time>", with its
 * journal) and kept. JSON object: "path", "set_aside" and "restored_from"
 * on success, else "error" with the reason (the core is initialised, no
 * local database is damaged, a file is not damaged but cannot be used now
 * (it may not be read, is in use, is no regular file), no backup opens);
 * nothing changes then.
 * A database that fails its check but whose records all read (damage in
 * its indexes or free pages alone) needs no backup: the start and every
 * write rebuild it from its records and name it under "rebuilt_set_aside"
 * in get_quillmate_damaged_databases().
 * Buffer result.
 */
QUILLMATE_API size_t restore_newest_quillmate_backup(const char* path, char* buffer,
                                                     size_t size) QUILLMATE_NOEXCEPT;

/**
 * The health of the local host database, as a JSON object:
 *   "state"    "sound" (checked, nothing found; after a rebuild that proved
 *              every record, "rebuilt_set_aside" names the damaged file kept),
 *              "unchecked" (read, its full check has no verdict yet),
 *              "not_usable" (the file is kept as it is: it is never rebuilt,
 *              set aside or replaced by a backup; the same start works once
 *              the cause is gone), "damaged" (only then may a backup be
 *              restored), or "none" (no start tried, or one stopped);
 *   "reason"   for not_usable: "permission" (may not be read), "in_use"
 *              (another program held it locked past this thread's lock wait:
 *              try again later, off a thread that must stay responsive),
 *              "not_regular_file" (a named pipe, socket, device or folder as
 *              the file or as its journal), "io";
 *   "message"  the core's words, naming the file; "path" the file;
 *   for damaged: "proven" (false: nothing was rebuilt, the file is kept and
 *              every save refused), "missing_records" (records shown missing
 *              or misread), "missing_counted" (false: at least that many, the
 *              loss could not be counted), "damaged_values" (stored
 *              expansions that cannot be read); with `wait_for_check` also
 *              "hidden_rules" (live rules listed under no set) and
 *              "served_empty_rules" (rules listed whose expansion cannot be
 *              read), which go through every rule (a quick look without the
 *              wait leaves them out).
 * Before initialisation (after a refused start) it describes the refusal.
 * With `wait_for_check` it first waits for the verdict of the check the
 * start runs beside the caller (call it off a thread that must stay
 * responsive). Never opens a file that is no regular file nor waits for
 * another program's lock. Buffer result.
 */
QUILLMATE_API size_t get_quillmate_database_health(bool wait_for_check, char* buffer,
                                                   size_t size) QUILLMATE_NOEXCEPT;

/**
 * Returns 1 when this profile is new: the core holds no set and no rule,
 * and the local database file, read through its tables themselves (never an
 * index), holds none either and passes its full check. 0 otherwise: sets
 * exist, or the file is damaged, unproven or cannot be used now (never take
 * such a file for empty), or demo mode is on. -1 before initialisation, -2.
 */
QUILLMATE_API int quillmate_profile_is_new(void) QUILLMATE_NOEXCEPT;

/** Resident memory of the process in bytes; 0 when unknown. */
QUILLMATE_API size_t get_quillmate_current_memory_usage(void) QUILLMATE_NOEXCEPT;
/** Peak resident memory of the process in bytes; 0 when unknown. */
QUILLMATE_API size_t get_quillmate_peak_memory_usage(void) QUILLMATE_NOEXCEPT;

/** Writes a new random UUID into `uuid` (40 bytes). Returns 0; -2. */
QUILLMATE_API int create_uuid(char* uuid) QUILLMATE_NOEXCEPT;

/**
 * Writes the name-based UUID of `key` into `uuid` (40 bytes): the same key
 * gives the same UUID on every machine and in every run. Returns 0; -2.
 */
QUILLMATE_API int create_uuid_from_key(const char* key, char* uuid) QUILLMATE_NOEXCEPT;

/**
 * Writes "QuillmateCore forced crash requested" to standard error and aborts
 * the process (for testing crash reporting). Does not return.
 */
QUILLMATE_API void force_quillmate_crash(void) QUILLMATE_NOEXCEPT;

/* ===================================================================== */
/* Settings                                                              */
/* ===================================================================== */

/** The JSON value stored under `key` ("null" when none). Buffer result. */
QUILLMATE_API size_t get_local_setting(const char* key, char* buffer,
                                       size_t size) QUILLMATE_NOEXCEPT;

/** All local settings as one JSON object. Buffer result. */
QUILLMATE_API size_t get_all_local_settings(char* buffer, size_t size) QUILLMATE_NOEXCEPT;

/**
 * Stores every member of the JSON object `settings_json` as a local setting
 * (a null value removes the key). Returns the number stored; 0 for a NULL or
 * empty argument (the core is not called); -1 before initialisation, for
 * input that is refused or that could not be saved; -2.
 */
QUILLMATE_API int update_local_settings(const char* settings_json) QUILLMATE_NOEXCEPT;

/** Deletes every local setting. Returns 1 when deleted, else 0; -2. */
QUILLMATE_API int delete_all_local_settings(void) QUILLMATE_NOEXCEPT;

/**
 * Replaces the synced directories with those of the settings object
 * `settings_json`, whose members "personal_synced_directories" and
 * "team_synced_directories" each hold an array of directory objects
 * ("uuid", "timestamp", "label", "synced_dir", "synced_dir_mode"); a kind the
 * object does not name stays as it is. Buffer result: the empty text on
 * success, else the name of the error ("path_not_found",
 * "path_not_directory", "path_readonly", "path_conflicts_local",
 * "path_conflicts_synced", "path_other_error"); never JSON.
 */
QUILLMATE_API size_t update_synced_dirs_settings(const char* settings_json, char* buffer,
                                                 size_t size) QUILLMATE_NOEXCEPT;

/* ===================================================================== */
/* Loading and saving the model                                          */
/* ===================================================================== */

/**
 * Returns 1 when a database of the local or a synced directory changed since
 * the model was loaded (or this host's synced database needs writing), so
 * update_quillmate_model() has work to do; else 0; -2.
 */
QUILLMATE_API int quillmate_model_update_available(void) QUILLMATE_NOEXCEPT;

/**
 * Takes in changes of the local and synced databases, writes what is
 * pending and rebuilds the matching structures. Returns 1 when the model
 * changed, else 0 (also before initialisation and in demo mode); -2. A
 * database is written (and its time moved on) only when something in it
 * changes, so idle hosts sharing a synced folder settle.
 */
QUILLMATE_API int update_quillmate_model(void) QUILLMATE_NOEXCEPT;
/** As update_quillmate_model(), reloading and saving whatever the change checks say. */
QUILLMATE_API int force_update_quillmate_model(void) QUILLMATE_NOEXCEPT;

/**
 * Merges the records of the model JSON document `model_json` into the model
 * (a record replaces the stored one when its time stamp is newer), writes the
 * changes to this host's database in one transaction and answers the saved
 * records as model JSON, or a plain error text. Buffer result, retry-safe:
 * the model is saved once even when the caller needs a second call. When the
 * answer is empty it returns 1 and keeps nothing.
 */
QUILLMATE_API size_t save_quillmate_model(const char* model_json, char* buffer,
                                          size_t size) QUILLMATE_NOEXCEPT;

/**
 * The save of save_quillmate_model(), answered briefly: a JSON object
 * {"saved": {"hosts": n, "sets": n, "rules": n, ...}} counting the records
 * of each kind the document named (all held now: a save is written whole),
 * or the same plain error text. For a caller that sends many records, or a
 * few of a large set, and needs none of them back. The same buffer and
 * retry protocol.
 */
QUILLMATE_API size_t save_quillmate_model_brief(const char* model_json, char* buffer,
                                                size_t size) QUILLMATE_NOEXCEPT;

/**
 * Removes superseded record versions from this host's databases in the
 * synced directories. Returns 1 when done, else 0; -2.
 */
QUILLMATE_API int delete_all_outdated_entries(void) QUILLMATE_NOEXCEPT;

/* ===================================================================== */
/* Sets, rules, hosts, subscriptions, data extensions                    */
/* ===================================================================== */
/*
 * The listings read the whole model, or, given the UUID of a kept regular
 * search (create_search_context()), only that search's hits. A NULL or empty
 * search UUID means the whole model.
 */

/** The number of sets (deleted ones only with `include_deleted`); -1 before initialisation; 0 on an
 * internal failure. */
QUILLMATE_API int count_quillmate_sets(bool include_deleted) QUILLMATE_NOEXCEPT;

/**
 * The set list as JSON: {"local_sets": [...], "personal_sets": [...],
 * "team_sets": [...]}, each set with "rules_count" and
 * "deleted_rules_count". Buffer result.
 */
QUILLMATE_API size_t get_all_quillmate_sets(const char* search_uuid, bool include_deleted,
                                            char* buffer, size_t size) QUILLMATE_NOEXCEPT;

/** The number of rules of the set `set_uuid`; 0 for a malformed or unknown set; -1 before
 * initialisation; 0 on an internal failure. */
QUILLMATE_API int count_quillmate_set_rules(const char* search_uuid, const char* set_uuid,
                                            bool include_deleted) QUILLMATE_NOEXCEPT;

/**
 * The rules from position `from_index` (included) to `to_index` (excluded)
 * of the set `set_uuid` as a JSON array of rule JSON. With a search UUID and
 * no set UUID: the search's hits across all sets, each rule with "set_name"
 * and "set_uuid". Negative indexes are refused with an error text; indexes
 * beyond the list are cut to it. Buffer result.
 */
QUILLMATE_API size_t get_all_quillmate_set_rules(const char* search_uuid, const char* set_uuid,
                                                 bool include_deleted, int from_index, int to_index,
                                                 char* buffer, size_t size) QUILLMATE_NOEXCEPT;

/**
 * The same page of the set `set_uuid`'s rules as get_all_quillmate_set_rules
 * gives for the whole model, each rule without "set_uuid",
 * "effective_abbreviation" and "states": what a client needs to hold the
 * set's rules, at a fraction of the cost. An expansion longer than 256 KiB
 * is left out ("expansion_sha" names it; get_quillmate_rule_details gives
 * it). Buffer result.
 */
QUILLMATE_API size_t get_all_quillmate_set_rules_compact(const char* set_uuid, bool include_deleted,
                                                         int from_index, int to_index,
                                                         char* buffer, size_t size) QUILLMATE_NOEXCEPT;

/**
 * The rule JSON of `rule_uuid` with its expansion ("expansion_encoding"
 * "binary" or "base64"); "{}" for an unknown rule; an error text for a
 * malformed UUID. Buffer result.
 */
QUILLMATE_API size_t get_quillmate_rule_details(const char* rule_uuid, char* buffer,
                                                size_t size) QUILLMATE_NOEXCEPT;

/** The number of hosts; -1 before initialisation; 0 on an internal failure. */
QUILLMATE_API int count_quillmate_hosts(void) QUILLMATE_NOEXCEPT;

/** The host JSON of `host_uuid`; "{}" for an unknown host. Buffer result. */
QUILLMATE_API size_t get_quillmate_host(const char* host_uuid, char* buffer,
                                        size_t size) QUILLMATE_NOEXCEPT;

/** A JSON array of every host's JSON. Buffer result. */
QUILLMATE_API size_t get_all_quillmate_hosts(char* buffer, size_t size) QUILLMATE_NOEXCEPT;

/**
 * Updates the local host record from the host JSON `host_json` and saves it.
 * Returns 1 when updated and saved, else 0 (other hosts' records are
 * refused); -1 for a NULL or empty argument; -2.
 */
QUILLMATE_API int update_local_quillmate_host(const char* host_json) QUILLMATE_NOEXCEPT;

/** The number of set subscriptions; -1 before initialisation; 0 on an internal failure. */
QUILLMATE_API int count_quillmate_subscriptions(bool include_deleted) QUILLMATE_NOEXCEPT;

/** A JSON array of subscription JSON. Buffer result. */
QUILLMATE_API size_t get_all_quillmate_subscriptions(bool include_deleted, char* buffer,
                                                     size_t size) QUILLMATE_NOEXCEPT;

/** The data extension JSON with the key `key` ("null" when none). Buffer result. */
QUILLMATE_API size_t get_quillmate_data_extension(const char* key, char* buffer,
                                                  size_t size) QUILLMATE_NOEXCEPT;

/** The JSON of all data extensions. Buffer result. */
QUILLMATE_API size_t get_all_quillmate_data_extensions(char* buffer,
                                                       size_t size) QUILLMATE_NOEXCEPT;

/** Model JSON holding only the records with the UUID `uuid`. Buffer result. */
QUILLMATE_API size_t get_model_data_for_uuid(const char* uuid, char* buffer,
                                             size_t size) QUILLMATE_NOEXCEPT;

/**
 * Model JSON holding only the records with the `count` UUIDs of `uuids` (a
 * NULL entry is the empty text; a NULL array or a count of 0 gives a model
 * without records); an error text names a malformed UUID. Buffer result.
 */
QUILLMATE_API size_t get_model_data_for_uuids(const char** uuids, size_t count, char* buffer,
                                              size_t size) QUILLMATE_NOEXCEPT;

/* ===================================================================== */
/* Blobs and formatted expansions                                        */
/* ===================================================================== */

/**
 * The size in bytes of the blob with the SHA-256 digest `sha` (64
 * hexadecimal digits, optionally after "sha256:", either case); 0 for a
 * malformed digest, an unknown blob or an internal failure.
 */
QUILLMATE_API size_t get_blob_data_size(const char* sha) QUILLMATE_NOEXCEPT;

/**
 * The bytes of the blob `sha`, checked against the digest. Returns the
 * blob's size (no NUL is counted or written) and copies the bytes when
 * `buffer` holds them all; with `size` 0 it only answers the size. 0 for a
 * malformed digest, an unknown blob or an internal failure.
 */
QUILLMATE_API size_t get_blob_data(const char* sha, char* buffer, size_t size) QUILLMATE_NOEXCEPT;

/**
 * Stores `length` bytes at `content` once under their SHA-256 digest in this
 * host's database and writes the digest into `sha` (80 bytes, may be NULL).
 * Returns 1 when stored (also when already present), 0 when not (before
 * initialisation, in demo mode, a database failure, an internal failure).
 */
QUILLMATE_API int save_blob_data(const void* content, size_t length, char* sha) QUILLMATE_NOEXCEPT;

/**
 * Stores `count` contents (`contents[i]` of `lengths[i]` bytes) as blobs in
 * one transaction of this host's database, as save_blob_data does one, and
 * writes their digests in order into `shas` (80 bytes each, may be NULL).
 * Returns 1 when all are stored (also those already present), 0 when none
 * is (before initialisation, in demo mode, a database failure, a content
 * too large, an internal failure).
 */
QUILLMATE_API int save_blobs_data(const void* const* contents, const size_t* lengths, size_t count,
                                  char* shas) QUILLMATE_NOEXCEPT;

/**
 * Makes the `length` bytes of RTF at `rtf` the expansion of the rule
 * `rule_uuid` (MIME type "text/rtf") and saves the model. Returns 1 when
 * saved, else 0 (unknown rule, empty data, demo mode, a failed save, an
 * internal failure).
 */
QUILLMATE_API int set_rule_formatted_expansion(const char* rule_uuid, const void* rtf,
                                               size_t length) QUILLMATE_NOEXCEPT;

/* ===================================================================== */
/* Reports                                                               */
/* ===================================================================== */

/**
 * The current version of every record and blob of this host's database as
 * model metadata JSON (it lists the whole model: expect megabytes). Buffer
 * result.
 */
QUILLMATE_API size_t get_quillmate_model_metadata(char* buffer, size_t size) QUILLMATE_NOEXCEPT;

/** How often rules were expanded, as expansion statistics JSON (the counts in memory are written
 * first). Buffer result. */
QUILLMATE_API size_t get_quillmate_expansion_stats(char* buffer, size_t size) QUILLMATE_NOEXCEPT;

/* ===================================================================== */
/* Imports and exports                                                   */
/* ===================================================================== */
/*
 * Each answers result JSON, or an error text (never JSON). `options_json`
 * may be NULL (no options). The imports add the imported sets to the model
 * and save them.
 */

/**
 * Writes the sets named by `set_uuids_json` (a JSON array of UUID texts) into
 * the qset file `path`; options JSON with "generator", "redirect_url" and
 * "check_interval". Answers JSON with "path", "set_count", "rule_count",
 * "payload_hash" and "publication_date". Buffer result.
 */
QUILLMATE_API size_t export_qset_file(const char* set_uuids_json, const char* options_json,
                                      const char* path, char* buffer,
                                      size_t size) QUILLMATE_NOEXCEPT;
/** Imports the qset file `path` (options "set_uuids", "conflict_policy"). Buffer result. */
QUILLMATE_API size_t import_qset_file(const char* path, const char* options_json, char* buffer,
                                      size_t size) QUILLMATE_NOEXCEPT;
/**
 * Inspects the file `path` without importing it: its format ("qset", "csv",
 * "atext", "espanso", ...), whether it can be imported and what it would
 * bring, as preflight report JSON. Buffer result.
 */
QUILLMATE_API size_t import_preflight_file(const char* path, char* buffer,
                                           size_t size) QUILLMATE_NOEXCEPT;
/** Imports the CSV file `path` (also TextExpander exports) into one set. Buffer result. */
QUILLMATE_API size_t import_csv_file(const char* path, const char* options_json, char* buffer,
                                     size_t size) QUILLMATE_NOEXCEPT;
/** Imports the aText document `path`. Buffer result. */
QUILLMATE_API size_t import_atext_file(const char* path, const char* options_json, char* buffer,
                                       size_t size) QUILLMATE_NOEXCEPT;
/** Imports the Espanso match file `path`. Buffer result. */
QUILLMATE_API size_t import_espanso_file(const char* path, const char* options_json, char* buffer,
                                         size_t size) QUILLMATE_NOEXCEPT;

/* ===================================================================== */
/* Commands                                                              */
/* ===================================================================== */

/**
 * Runs the JSON command `command_json` ({"kind": ..., "payload": {...}})
 * and answers its output JSON, or an error text. Buffer result, retry-safe:
 * a command runs once even when the caller needs a second call.
 */
QUILLMATE_API size_t handle_command(const char* command_json, char* buffer,
                                    size_t size) QUILLMATE_NOEXCEPT;

/* ===================================================================== */
/* Template text, backups, statistics, search                            */
/* ===================================================================== */

/** The JSON node tree of the template text `text`. Buffer result. Needs no initialisation. */
QUILLMATE_API size_t quillmate_lang_to_json(const char* text, char* buffer,
                                            size_t size) QUILLMATE_NOEXCEPT;

/** The template text of the JSON node tree `json`, or an error text. Buffer result. */
QUILLMATE_API size_t quillmate_lang_from_json(const char* json, char* buffer,
                                              size_t size) QUILLMATE_NOEXCEPT;

/** Backs up this host's database when a backup is due. Returns 1 when done, else 0; -2. */
QUILLMATE_API int backup_local_quillmate_database(void) QUILLMATE_NOEXCEPT;
/** Backs up this host's database now. Returns 1 when done, else 0; -2. */
QUILLMATE_API int force_backup_local_quillmate_database(void) QUILLMATE_NOEXCEPT;

/** Writes the expansion counts kept in memory to the database. Returns 1 when written, else 0; -2.
 */
QUILLMATE_API int flush_quillmate_expansion_stats(void) QUILLMATE_NOEXCEPT;

/**
 * Gives up the expansion data the load kept in memory for the listings, for a
 * caller that has read its listings and holds the expansions itself. Until the
 * next initialisation, listings and loads carry no expansion data that a
 * database holds (it is read from there when asked for); nothing stored
 * changes. Returns 1 when released, 0 before initialisation; -2.
 */
QUILLMATE_API int release_quillmate_loaded_expansion_data(void) QUILLMATE_NOEXCEPT;

/**
 * Runs a search for `search_text` with the search options JSON
 * `options_json` (NULL or empty: a regular search) and keeps it; the four
 * newest searches are kept. Writes the search's UUID into `uuid` (40 bytes,
 * may be NULL). Returns 1 when the search was made; 0 when it was refused
 * (before initialisation, text that is not UTF-8, options that do not
 * verify) with the nil UUID written; 0 also on an internal failure.
 */
QUILLMATE_API int create_search_context(const char* search_text, const char* options_json,
                                        char* uuid) QUILLMATE_NOEXCEPT;

/**
 * The best hits (at most 100) of the kept quick search `search_uuid` as a
 * JSON array; "[]" for an unknown search or a regular one; an error text for
 * a malformed UUID or before initialisation. `result_options_json` is
 * accepted and not read. Buffer result.
 */
QUILLMATE_API size_t get_search_result(const char* search_uuid, const char* result_options_json,
                                       char* buffer, size_t size) QUILLMATE_NOEXCEPT;

/* ===================================================================== */
/* Expansion and evaluation                                              */
/* ===================================================================== */

/**
 * The abbreviation of the rule `rule_uuid` as stored (without the set's
 * prefix and suffix); the empty text for an unknown rule; an error text for
 * a malformed UUID. Buffer result.
 */
QUILLMATE_API size_t get_abbreviation(const char* rule_uuid, char* buffer,
                                      size_t size) QUILLMATE_NOEXCEPT;

/*
 * Typed input is the text typed before the point of expansion, UTF-8.
 * `application` identifies the front application (for example its desktop
 * or executable name) and selects the rules enabled there.
 *
 * The expansion functions hand back, besides the expansion in the buffer,
 * up to five counts, each to its own output (any may be NULL):
 *   prefix_length        bytes of the input before the abbreviation (the
 *                        whole input when nothing matched);
 *   suffix_length        bytes of the input after it;
 *   prefix_graphemes     visible characters of the part before;
 *   expansion_graphemes  visible characters of the expansion (0 for data
 *                        that is not text);
 *   suffix_graphemes     visible characters of the part after.
 * An expansion whose MIME type begins with "text" counts its terminating
 * NUL; other data (an image) counts none and gets none. An answer with an
 * empty MIME type is no expansion of a rule (an error text, or the input
 * unchanged); it counts no NUL, but one is written after it when the buffer
 * has room.
 */

/**
 * Writes the UUIDs of up to `maximum` rules that the typed `input` could be
 * completed to, best first, into `uuids[0]` ... `uuids[maximum - 1]` (40
 * bytes each; NULL entries are skipped; positions without a rule get the
 * nil UUID). Returns how many rules were found (at most `maximum`); with a
 * NULL array, only that number. 0 before initialisation, for input that is
 * not UTF-8 and after an internal failure.
 */
QUILLMATE_API size_t find_applicable_abbreviations(const char* input, const char* application,
                                                   char** uuids, size_t maximum) QUILLMATE_NOEXCEPT;

/**
 * The byte size of the stored expansion of `rule_uuid`, never counting a
 * NUL (so one byte short for a text expansion); 0 for a malformed or
 * unknown UUID, before initialisation and after an internal failure.
 */
QUILLMATE_API size_t get_expansion_data_size(const char* rule_uuid) QUILLMATE_NOEXCEPT;

/**
 * The stored expansion of `rule_uuid` (templates unevaluated) into `buffer`,
 * its MIME type into `mime_type` (256 bytes, may be NULL). A malformed UUID
 * or an uninitialised core answers its error text as the data and in the
 * MIME output. Stored data that cannot be read (damaged or missing) answers
 * the reason as the data with an empty MIME type. Data result (see above for
 * the NUL).
 */
QUILLMATE_API size_t get_expansion_data(const char* rule_uuid, char* buffer, size_t size,
                                        char* mime_type) QUILLMATE_NOEXCEPT;

/**
 * Finds the rule whose abbreviation ends the typed `input` and expands it in
 * a new evaluation context. Returns 0 when no rule applies (or before
 * initialisation, or after an internal failure); every output is then left
 * as it was, so clear `rule_uuid` before the call. Otherwise writes the MIME
 * type (256 bytes), the five counts, the rule UUID and the evaluation
 * context UUID (40 bytes each) and answers the expansion. A rule whose
 * stored expansion cannot be read (damaged or missing) is named with an
 * empty MIME type and the reason as text: nothing to type. Data result,
 * retry-safe: the retry with a larger buffer answers the same expansion
 * without evaluating again (dates, counters and variables do not move).
 */
QUILLMATE_API size_t find_and_expand_abbreviation(const char* input, const char* application,
                                                  char* buffer, size_t size, char* rule_uuid,
                                                  char* mime_type, char* context_uuid,
                                                  size_t* prefix_length, size_t* suffix_length,
                                                  size_t* prefix_graphemes,
                                                  size_t* expansion_graphemes,
                                                  size_t* suffix_graphemes) QUILLMATE_NOEXCEPT;

/**
 * Expands the rule `rule_uuid` for the typed `input`. Always writes the
 * MIME type, the five counts and the evaluation context UUID. A malformed
 * rule UUID, input that is not UTF-8 or an uninitialised core answers the
 * reason as text with an empty MIME type, as does a rule whose stored
 * expansion cannot be read; an unknown rule answers the input
 * unchanged. Data result, retry-safe.
 */
QUILLMATE_API size_t expand_abbreviation(const char* input, const char* application,
                                         const char* rule_uuid, char* buffer, size_t size,
                                         char* mime_type, char* context_uuid, size_t* prefix_length,
                                         size_t* suffix_length, size_t* prefix_graphemes,
                                         size_t* expansion_graphemes,
                                         size_t* suffix_graphemes) QUILLMATE_NOEXCEPT;

/**
 * As expand_abbreviation(), as a preview: updated variables are not kept
 * and the expansion is not counted. Evaluates on every call (not
 * retry-safe).
 */
QUILLMATE_API size_t preview_abbreviation(const char* input, const char* application,
                                          const char* rule_uuid, char* buffer, size_t size,
                                          char* mime_type, char* context_uuid,
                                          size_t* prefix_length, size_t* suffix_length,
                                          size_t* prefix_graphemes, size_t* expansion_graphemes,
                                          size_t* suffix_graphemes) QUILLMATE_NOEXCEPT;

/**
 * The evaluation context JSON of the kept context `context_uuid` (the 16
 * newest contexts are kept); the empty text for an unknown one. Buffer
 * result.
 */
QUILLMATE_API size_t get_evaluation_context(const char* context_uuid, char* buffer,
                                            size_t size) QUILLMATE_NOEXCEPT;

/** A new evaluation context for `application`, belonging to no rule, kept; its JSON. Buffer result.
 */
QUILLMATE_API size_t create_evaluation_context(const char* application, char* buffer,
                                               size_t size) QUILLMATE_NOEXCEPT;

/**
 * Writes the variables changed in the kept context `context_uuid` (unless
 * it was a preview) into the model and saves it; with `flush` also the
 * expansion counts of a rule's context. Returns 1 when the context was found
 * and saved, else 0 (demo mode, malformed or unknown UUID, a failed save);
 * -2.
 */
QUILLMATE_API int save_context_variables(const char* context_uuid, bool flush) QUILLMATE_NOEXCEPT;

/**
 * Evaluates the template `text` in a new context, or in the one that the
 * evaluation context JSON `context_json` describes (NULL or empty: a new
 * one), and writes the context's UUID into `context_uuid` (40 bytes, the
 * nil UUID when refused). Answers the produced text, or the reason it was
 * refused. Buffer result, retry-safe: the template runs once.
 */
QUILLMATE_API size_t evaluate_quillmate_lang(const char* text, const char* application,
                                             const char* context_json, char* buffer, size_t size,
                                             char* context_uuid) QUILLMATE_NOEXCEPT;

/** As evaluate_quillmate_lang(), as a preview: updated variables are not kept; evaluates on every
 * call. */
QUILLMATE_API size_t preview_quillmate_lang(const char* text, const char* application,
                                            const char* context_json, char* buffer, size_t size,
                                            char* context_uuid) QUILLMATE_NOEXCEPT;

/** Returns 1 when `text` holds template markup ("{" or U+21A9), else 0. Needs no initialisation. */
QUILLMATE_API int contains_quillmate_lang(const char* text) QUILLMATE_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QUILLMATE_QUILLMATE_H */
