# The flags a distribution builds with, for every build of ours: fortified
# libc calls, stack protector and stack-clash probes, control-flow
# protection, position-independent executables and read-only relocations
# with immediate binding. Left out of the sanitizer and fuzzing builds,
# whose run-time checks replace them and do not mix with _FORTIFY_SOURCE.
if(FERNHOLLOW_SANITIZE OR FERNHOLLOW_FUZZ)
  set(FH_HARDENED OFF)
  return()
endif()
set(FH_HARDENED ON)

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported()

# _FORTIFY_SOURCE works only with optimisation (the Debug build has none).
# A packager's flags (dpkg-buildflags) may name it already; theirs stay.
if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
add_compile_options(-fstack-protector-strong)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "FH_HAS${flag}" has_flag)
  check_cxx_compiler_flag(${flag} ${has_flag})
  if(${has_flag})
    add_compile_options(${flag})
  endif()
endforeach()
add_link_options(LINKER:-z,relro LINKER:-z,now)
