# vantelo_lean_start(TARGET...): fewer pages touched when a short-lived
# program starts (velsyscfg, and the simulated service it loads): code and
# data in sections of their own so that the linker drops what nothing
# reaches, the relative relocations packed (DT_RELR: a few words instead of
# a table the loader walks and pages in), and the linker's tail merging of
# strings.  PIE and the other hardening stay.  ELF only: the Windows build
# is given none of it.
include_guard(GLOBAL)
include(CheckLinkerFlag)
if(NOT WIN32)
  check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" VANTELO_HAVE_PACK_RELATIVE_RELOCS)
endif()
function(vantelo_lean_start)
  if(WIN32)
    return()
  endif()
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
    target_link_options(${target} PRIVATE "LINKER:--gc-sections" "LINKER:-O1")
    if(VANTELO_HAVE_PACK_RELATIVE_RELOCS)
      target_link_options(${target} PRIVATE "LINKER:-z,pack-relative-relocs")
    endif()
  endforeach()
endfunction()
