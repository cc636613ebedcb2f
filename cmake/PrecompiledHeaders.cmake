# Precompiled headers: the outside headers most files include (cmake/pch/)
# parsed once per target tree instead of once per batch of files. Off by
# default: with the sanitizers and unity batches they do not pay. Measured
# side by side on the same machine, a batch of 16 core files took 84 CPU
# seconds with the core's header precompiled against 69 without, and a batch
# of the core's tests 47.5 against 47.0; building the headers costs another 25
# CPU seconds each, they add 200-250 MB each to the build folder, and a test
# program that reuses its tree's header cannot start compiling before the
# program that owns it is linked (and with it the whole core). An application
# batch saved about an eighth with its header. A file still includes what it
# uses, so every setting compiles.
#
# QM_PCH covers the core library, QM_TEST_PCH the core's and the
# application's test programs, QM_APP_PCH the application library.
#
# GCC only accepts a precompiled header built with the same -fPIC/-fPIE
# setting, so libraries and programs each get their own; the test programs of
# a tree share one, built by a small program of their own. Files that use a
# precompiled header cannot share compiler-cache entries with builds that do
# not, and need ccache's pch sloppiness (set in the top CMakeLists.txt).
option(QM_PCH "Precompile the headers most files of the core include" OFF)
option(QM_TEST_PCH "Precompile the headers most test files include" OFF)
option(QM_APP_PCH "Precompile the headers most files of the application include" OFF)

set(QM_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/pch)

if(QM_PCH OR QM_TEST_PCH OR QM_APP_PCH)
  # A precompiled header that does not fit a file's flags is skipped silently
  # otherwise, and that file then parses everything again.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
endif()

# Precompiles `header` (a file of cmake/pch/) for the C++ files of `target`
# when the option named `switch` (QM_PCH, QM_TEST_PCH or QM_APP_PCH) is on.
function(qm_precompile_headers switch target header)
  if(${switch})
    target_precompile_headers(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${QM_PCH_DIR}/${header}>")
  endif()
endfunction()

# Makes `owner` a small program whose only job is to build the precompiled
# header `header` for the programs that link the libraries given after it;
# each of them then calls qm_reuse_precompiled_headers. A program that reuses
# it must have no C files (the header is C++ only).
function(qm_add_precompiled_header_owner switch owner header)
  if(NOT ${switch})
    return()
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${owner}.cpp)
  file(CONFIGURE OUTPUT ${source}
    CONTENT "// Builds the precompiled header that the test programs of this folder share.\n")
  add_executable(${owner} ${source})
  target_link_libraries(${owner} PRIVATE ${ARGN})
  # Built with the test programs' own flags, or GCC would not take it.
  qm_test_program_checks(${owner})
  target_precompile_headers(${owner} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${QM_PCH_DIR}/${header}>")
endfunction()

function(qm_reuse_precompiled_headers switch target owner)
  if(${switch})
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()
