# What keeps the build cheap enough for CI: unity builds of the core and its
# tests, line-only debug info in the sanitizer build, and lld as the linker.
#
# Unity builds: most of a file's compile is spent on the outside headers
# (Boost.JSON, spdlog/fmt, Boost.Unordered, GoogleTest) and on emitting the
# same inline and template functions again in every file (with the
# sanitizers, each with its own checks and check data). A batch of files
# compiled as one parses and emits them once. Files of one target are batched
# in the order of their names, so a helper in an anonymous namespace must not
# share its name with one in another file of the same target; a file that
# does is listed with qm_skip_unity_build and compiles on its own.
# -DQM_UNITY_BUILD=OFF compiles every file on its own (to check that each
# still includes what it uses).
option(QM_UNITY_BUILD "Compile the core and its tests in batches of files" ON)
set(QM_UNITY_BATCH_SIZE 8 CACHE STRING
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

# Makes `target` a unity build when QM_UNITY_BUILD is on.
function(qm_unity_build target)
  if(QM_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${QM_UNITY_BATCH_SIZE})
  endif()
endfunction()

# Compiles the given files (paths relative to the calling folder) on their
# own in a unity build: each defines a helper whose name another file of its
# target also uses, or must see its headers first.
function(qm_skip_unity_build)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
