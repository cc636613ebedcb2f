# Precompiled headers: the outside headers most files include (cmake/pch/) are
# parsed once per target tree instead of once per file. Off by default: with
# the sanitizers a file that includes most of them (Boost.JSON, spdlog, the
# records) compiles in half the CPU time, but loading the 220-290 MB header
# costs a light file about what it saves, and files that use it cannot share
# compiler-cache entries with builds that do not. A file still includes what it
# uses, so either setting compiles.
#
# GCC only accepts a precompiled header built with the same -fPIC/-fPIE
# setting, so libraries and programs each get their own; the test programs of
# a tree share one, built by a small program of their own.
option(QM_PCH "Precompile the headers most files include" OFF)

set(QM_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/pch)

if(QM_PCH)
  # A precompiled header that does not fit a file's flags is skipped silently
  # otherwise, and that file then parses everything again.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
endif()

# Precompiles `header` (a file of cmake/pch/) for the C++ files of `target`.
function(qm_precompile_headers target header)
  if(QM_PCH)
    target_precompile_headers(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${QM_PCH_DIR}/${header}>")
  endif()
endfunction()

# Makes `owner` a small program whose only job is to build the precompiled
# header `header` for the programs that link `libraries`; each of them then
# calls qm_reuse_precompiled_headers.
function(qm_add_precompiled_header_owner owner header)
  if(NOT QM_PCH)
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

function(qm_reuse_precompiled_headers target owner)
  if(QM_PCH)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()
