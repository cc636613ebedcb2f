# What keeps the build cheap enough for CI: unity builds of the core, the
# application and their tests, line-only debug info in the sanitizer build,
# lld as the linker, test programs that load the core and the
# application as shared libraries (QM_SHARED_INTERNAL_LIBS), and a build
# graph that lets the application compile while the core is still being built.
#
# Unity builds: most of a file's compile is spent on the outside headers
# (Qt, Boost.JSON, spdlog/fmt, Boost.Unordered, GoogleTest) and on emitting
# the same inline and template functions again in every file (with the
# sanitizers, each with its own checks and check data). A batch of files
# compiled as one parses and emits them once: a batch of 8 application files
# costs about a third of the CPU time of the same files on their own. Files
# of one target are batched in the order CMake lists them, so a helper in an
# anonymous namespace must not share its name with one in another file of the
# same target; rename it (scripts/check-unity compiles each target as one
# batch and so finds every such pair). A file that sees X11 headers goes last
# in its batch (qm_unity_build). -DQM_UNITY_BUILD=OFF compiles
# every file on its own (to check that each still includes what it uses).
option(QM_UNITY_BUILD "Compile the libraries and their tests in batches of files" ON)
# 16 files per batch cost a fifth less CPU time than 8 (measured on the
# application's window files with the sanitizers), and 32 another tenth (the
# application) to a fifth (the core) less than 16, at 1.1 and 2.4 GB of
# memory per compile; the libraries still get five to a dozen batches to
# spread over the cores. No test area has that many files yet.
set(QM_UNITY_BATCH_SIZE 32 CACHE STRING
  "Files per batch in a unity build (0: a whole target at once)")

# Sanitizer traces and test failures need file:line and function names, not
# the types and variables of full debug info: with line tables only the
# objects are smaller and their link lighter. -DQM_FULL_DEBUG_INFO=ON keeps
# everything for a debugger.
option(QM_FULL_DEBUG_INFO "Full debug info in the sanitizer build" OFF)
if(QM_SANITIZE AND NOT QM_FULL_DEBUG_INFO)
  # After the build type's -g, so it wins.
  add_compile_options(-g1)
endif()

# The test programs' own code is compiled without three of UBSan's checks:
# null and alignment, which instrument every member access and dereference,
# and vptr, which checks the dynamic type at every member access of a class
# with virtual functions (every Qt object). Without them a core test batch
# took 41% and an application test batch 30% less CPU time, measured side by
# side. The code under test (the core, the application
# and their programs) keeps every check, the tests keep AddressSanitizer
# whole (use after scope included), and a test that dereferences a null
# pointer still stops with AddressSanitizer's report and its stack.
# -DQM_FULL_TEST_CHECKS=ON checks the tests' own code in full too.
option(QM_FULL_TEST_CHECKS "Every UBSan check in the test programs' own code too" OFF)
function(qm_test_program_checks target)
  if(QM_SANITIZE AND NOT QM_FULL_TEST_CHECKS)
    target_compile_options(${target} PRIVATE -fno-sanitize=null,alignment,vptr)
  endif()
endfunction()

# lld links the sanitizer build's large libraries in about half the CPU time
# of the default linker (scripts/install-deps installs it); without it the
# default linker is used.
include(CheckLinkerFlag)
option(QM_USE_LLD "Link with lld when it is installed" ON)
if(QM_USE_LLD)
  check_linker_flag(CXX "-fuse-ld=lld" QM_HAVE_LLD)
  if(QM_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Headers of the project whose text includes an X11 or xcb header, directly
# or through another such header (matched by file name, so a name shared with
# an innocent header only keeps a few more files out of the batches). Their
# macros (None, Bool, Status, Success, ...) would break the Qt and library
# headers of every later file in a batch.
function(_qm_x11_headers out)
  get_property(known GLOBAL PROPERTY QM_X11_HEADERS SET)
  if(known)
    get_property(names GLOBAL PROPERTY QM_X11_HEADERS)
    set(${out} ${names} PARENT_SCOPE)
    return()
  endif()
  file(GLOB_RECURSE headers
    ${PROJECT_SOURCE_DIR}/app/*.h ${PROJECT_SOURCE_DIR}/QuillmateCore/*.h)
  list(FILTER headers EXCLUDE REGEX "^${PROJECT_BINARY_DIR}/")
  set(names)
  set(pending)
  foreach(header IN LISTS headers)
    file(STRINGS ${header} includes REGEX "^[ \t]*#[ \t]*include")
    get_filename_component(name ${header} NAME)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${header})
    if(includes MATCHES "[<\"](X11|xcb)/" OR "/${relative}" MATCHES "/x11/")
      list(APPEND names ${name})
    else()
      # Looked at again below, once the direct ones are known.
      string(MAKE_C_IDENTIFIER "${header}" key)
      set(includes_${key} "${includes}")
      list(APPEND pending ${header})
    endif()
  endforeach()
  set(grew ON)
  while(grew)
    set(grew OFF)
    foreach(header IN LISTS pending)
      string(MAKE_C_IDENTIFIER "${header}" key)
      _qm_includes_any("${includes_${key}}" "${names}" hit)
      if(hit)
        get_filename_component(name ${header} NAME)
        list(APPEND names ${name})
        list(REMOVE_ITEM pending ${header})
        set(grew ON)
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES names)
  set_property(GLOBAL PROPERTY QM_X11_HEADERS ${names})
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Sets `out` when one of the #include lines `includes` names a header of
# `names` (file names) or one below a folder named x11.
function(_qm_includes_any includes names out)
  set(${out} OFF PARENT_SCOPE)
  foreach(line IN LISTS includes)
    if(line MATCHES "[<\"](X11|xcb)/" OR line MATCHES "[<\"/]x11/")
      set(${out} ON PARENT_SCOPE)
      return()
    endif()
    if(line MATCHES "\"([^\"]+)\"")
      get_filename_component(name "${CMAKE_MATCH_1}" NAME)
      if(name IN_LIST names)
        set(${out} ON PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

# Makes `target` a unity build when QM_UNITY_BUILD is on, in batches of
# QM_UNITY_BATCH_SIZE files. A file that sees X11 or xcb headers (its own
# includes, a project header that includes them, or anything below a folder
# named x11; found anew at each configure, so a new file needs no list) goes
# last in a batch, one per batch: X11's macros then reach no later file, and
# everything before it was compiled without them, as in a file of its own.
# Such files beyond the number of batches that can take one compile on their
# own. Files marked with qm_skip_unity_build before this call stay out of the
# batches.
#
# With X11_AFTER_PRELUDE (the test programs, whose X11 files include their
# headers first and code nothing between them) all X11 files join the last
# batch instead, after a generated file that includes every other header
# they use, directly or through the project's headers: none of those is then
# parsed after X11's macros, and the X11 files' own includes find them done.
# An X11 test area's files compiled alone cost a whole parse of GoogleTest,
# Qt and the application's headers each (most of their compile), one batch
# costs about that once. Of the X11 files that bring our key codes into the
# global namespace (KeyCode, like X11's typedef) only one joins, as the last.
function(qm_unity_build target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "X11_AFTER_PRELUDE" "" "")
  if(NOT QM_UNITY_BUILD)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A batch includes its files, so GCC takes a test fixture of an anonymous
    # namespace, used by the test classes in the same file, for one seen
    # through a header; it is not.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  _qm_x11_headers(x11_headers)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(plain)
  set(x11)
  set(others)
  set(keys_users)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    if(NOT source MATCHES "\\.(cc|cpp|cxx)$" OR NOT EXISTS ${path})
      list(APPEND others ${source})  # headers, C files, generated files
      continue()
    endif()
    get_source_file_property(skipped ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(skipped)
      list(APPEND others ${source})
      continue()
    endif()
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
    file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*include|^using namespace platform::keys")
    _qm_includes_any("${lines}" "${x11_headers}" hit)
    # Our key codes' enum is named KeyCode like X11's own typedef: a batch
    # with a file that brings it into the global namespace takes no X11 file
    # after it.
    list(FILTER lines INCLUDE REGEX "^using namespace platform::keys")
    if(lines)
      list(APPEND keys_users ${source})
    endif()
    if("/${relative}" MATCHES "/x11/" OR hit)
      list(APPEND x11 ${source})
    else()
      list(APPEND plain ${source})
    endif()
  endforeach()

  list(LENGTH plain plain_count)
  set(size ${QM_UNITY_BATCH_SIZE})
  if(size LESS_EQUAL 0)
    set(size ${plain_count})  # the whole target at once
  endif()
  set(batches 0)
  set(index 0)
  foreach(source IN LISTS plain)
    math(EXPR batch "${index} / ${size}")
    math(EXPR batches "${batch} + 1")
    math(EXPR index "${index} + 1")
    set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${batch})
    if(source IN_LIST keys_users)
      set(keys_in_batch_${batch} ON)
    endif()
  endforeach()
  set(preludes)
  if(arg_X11_AFTER_PRELUDE AND x11)
    # The last batch takes them, unless our key codes are used there: then
    # a batch of their own.
    math(EXPR batch "${batches} - 1")
    if(batches EQUAL 0 OR keys_in_batch_${batch})
      set(batch ${batches})
      math(EXPR batches "${batches} + 1")
    endif()
    set(joining)
    set(keys_files)
    foreach(source IN LISTS x11)
      if(source IN_LIST keys_users)
        list(APPEND keys_files ${source})
      else()
        list(APPEND joining ${source})
      endif()
    endforeach()
    # One that uses our key codes goes last; any other compiles on its own.
    if(keys_files)
      list(POP_FRONT keys_files last)
      list(APPEND joining ${last})
    endif()
    _qm_write_x11_prelude(${target} ${batch} "${joining}" prelude)
    target_sources(${target} PRIVATE ${prelude})
    foreach(source IN LISTS prelude joining)
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${batch})
    endforeach()
    set(preludes ${prelude})
    set(x11 ${joining} ${keys_files})
  else()
    set(batch 0)
    foreach(source IN LISTS x11)
      while(batch LESS batches AND keys_in_batch_${batch})
        math(EXPR batch "${batch} + 1")
      endwhile()
      if(batch LESS batches)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${batch})
        math(EXPR batch "${batch} + 1")
      endif()
    endforeach()
  endif()
  # A batch lists its files in the target's order: the X11 ones go last,
  # after their prelude.
  set_property(TARGET ${target} PROPERTY SOURCES ${others} ${plain} ${preludes} ${x11})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# The folders "..." includes are looked up in after the including file's own.
set(QM_INCLUDE_ROOTS ${PROJECT_SOURCE_DIR}/app/tests ${PROJECT_SOURCE_DIR}/app
  ${PROJECT_SOURCE_DIR}/QuillmateCore/src ${PROJECT_SOURCE_DIR}/QuillmateCore/include)

# Writes (when its text changes) the prelude of batch `batch` of `target`
# for the X11 files `files`: every header they include, directly or through
# the project's headers, except the X11 and xcb ones and the project headers
# that see them. Headers that may be missing (included under a condition)
# are included only when present. Its path goes to `out`.
function(_qm_write_x11_prelude target batch files out)
  set_property(GLOBAL PROPERTY _QM_PRELUDE_SEEN)
  set_property(GLOBAL PROPERTY _QM_PRELUDE_SYSTEM)
  set_property(GLOBAL PROPERTY _QM_PRELUDE_PROJECT)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS files)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    _qm_prelude_walk(${path})
  endforeach()
  get_property(system GLOBAL PROPERTY _QM_PRELUDE_SYSTEM)
  get_property(project GLOBAL PROPERTY _QM_PRELUDE_PROJECT)
  list(REMOVE_DUPLICATES system)
  set(text "// Generated by qm_unity_build: the headers of the X11 files after this one,\n")
  string(APPEND text "// parsed before any of them brings in X11's macros.\n")
  foreach(header IN LISTS system)
    string(APPEND text "#if __has_include(<${header}>)\n#include <${header}>\n#endif\n")
  endforeach()
  foreach(header IN LISTS project)
    string(APPEND text "#include \"${header}\"\n")
  endforeach()
  set(path ${CMAKE_CURRENT_BINARY_DIR}/${target}_x11_prelude_${batch}.cpp)
  file(CONFIGURE OUTPUT ${path} CONTENT "${text}" @ONLY)
  set(${out} ${path} PARENT_SCOPE)
endfunction()

# Adds what `file` includes to the prelude being written, its own headers'
# includes first, each project header once.
function(_qm_prelude_walk file)
  get_property(x11_headers GLOBAL PROPERTY QM_X11_HEADERS)
  string(MAKE_C_IDENTIFIER "${file}" key)
  get_property(known GLOBAL PROPERTY _QM_INCLUDES_${key} SET)
  if(known)
    get_property(lines GLOBAL PROPERTY _QM_INCLUDES_${key})
  else()
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
    set_property(GLOBAL PROPERTY _QM_INCLUDES_${key} "${lines}")
  endif()
  get_filename_component(dir ${file} DIRECTORY)
  foreach(line IN LISTS lines)
    if(line MATCHES "<([^>]+)>")
      set(header ${CMAKE_MATCH_1})
      if(NOT header MATCHES "^(X11|xcb)/|xcb|x11")
        set_property(GLOBAL APPEND PROPERTY _QM_PRELUDE_SYSTEM ${header})
      endif()
      continue()
    endif()
    if(NOT line MATCHES "\"([^\"]+\\.h)\"")
      continue()  # generated or included code (moc output), not a header
    endif()
    set(header ${CMAKE_MATCH_1})
    set(found)
    foreach(root IN ITEMS ${dir} ${QM_INCLUDE_ROOTS})
      if(EXISTS ${root}/${header} AND NOT IS_DIRECTORY ${root}/${header})
        get_filename_component(found ${root}/${header} ABSOLUTE)
        break()
      endif()
    endforeach()
    if(NOT found)
      continue()
    endif()
    get_property(seen GLOBAL PROPERTY _QM_PRELUDE_SEEN)
    if(found IN_LIST seen)
      continue()
    endif()
    set_property(GLOBAL APPEND PROPERTY _QM_PRELUDE_SEEN ${found})
    _qm_prelude_walk(${found})
    get_filename_component(name ${found} NAME)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${found})
    if(NOT name IN_LIST x11_headers AND NOT "/${relative}" MATCHES "/x11/")
      set_property(GLOBAL APPEND PROPERTY _QM_PRELUDE_PROJECT ${found})
    endif()
  endforeach()
endfunction()

# Compiles the given files (paths relative to the calling folder) on their
# own in a unity build: each must see its headers first (or defines a helper
# whose name another file of its target also uses: rather rename it). Call it
# before qm_unity_build of their target.
function(qm_skip_unity_build)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Makes `target` (a test program) built only once the program or library
# `needed` is, without holding back its compiles: add_dependencies would make
# every compile of `target` wait for the link of `needed` and of everything
# that one links. With Ninja the link of `target` waits instead.
function(qm_needs_built target needed)
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${needed}>)
  else()
    add_dependencies(${target} ${needed})
  endif()
endfunction()
