# Precompiled headers: the outside headers most files include (cmake/pch/) are
# parsed once per target tree instead of once per batch of files.
#
# QM_PCH (on) covers the core and its test programs. Their batches include
# Boost.JSON, Boost.Unordered, spdlog/fmt, Abseil time and GoogleTest in
# nearly every file; with the sanitizers a batch of the core compiles in about
# a quarter less CPU time with the header precompiled, far more than the
# header itself costs to build (one for the library, one for the tests).
# QM_APP_PCH (off) covers the application and its tests: a batch of the
# application spends most of its time on its own code and moc's, so the Qt
# header saves about an eighth of a batch, under 1% of the whole build, and
# every compile of it would still load the 250 MB header. A file still
# includes what it uses, so either setting compiles.
#
# GCC only accepts a precompiled header built with the same -fPIC/-fPIE
# setting, so libraries and programs each get their own; the test programs of
# a tree share one, built by a small program of their own. Files that use a
# precompiled header cannot share compiler-cache entries with builds that do
# not, and need ccache's pch sloppiness (set in the top CMakeLists.txt).
option(QM_PCH "Precompile the headers most files of the core and its tests include" ON)
option(QM_APP_PCH "Precompile the headers most files of the application and its tests include" OFF)

set(QM_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/pch)

if(QM_PCH OR QM_APP_PCH)
  # A precompiled header that does not fit a file's flags is skipped silently
  # otherwise, and that file then parses everything again.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
endif()

# Precompiles `header` (a file of cmake/pch/) for the C++ files of `target`
# when the option named `switch` (QM_PCH or QM_APP_PCH) is on.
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
  target_precompile_headers(${owner} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${QM_PCH_DIR}/${header}>")
endfunction()

function(qm_reuse_precompiled_headers switch target owner)
  if(${switch})
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()
