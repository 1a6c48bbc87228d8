# The hardening a distribution builds its packages with: checked variants of the libc calls
# whose sizes the compiler can see, stack protection, position-independent executables (so
# that address randomisation covers the program too) and relocations that are resolved at
# start and then made read-only.
#
# Only in optimised builds, which are the ones that get installed and packaged (the checked
# libc calls need the optimiser to see sizes at all), and never beside a sanitizer: its own
# instrumentation does that job better, and these would only blur what it reports. A flag the
# builder passes already (CXXFLAGS and LDFLAGS from dpkg-buildflags, for instance) is left
# as the builder chose it.
option(TPS_HARDEN "Build optimised builds with the distribution's hardening flags" ON)
if(NOT TPS_HARDEN OR TPS_SANITIZE OR TPS_TSAN)
  return()
endif()

include(CheckCXXCompilerFlag)
set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
set(builder_compile_flags "${CMAKE_CXX_FLAGS}")
set(builder_link_flags "${CMAKE_EXE_LINKER_FLAGS}")

if(NOT builder_compile_flags MATCHES "_FORTIFY_SOURCE")
  # -U first: a compiler that defines its own level would otherwise warn of a redefinition.
  add_compile_options("$<${optimised}:-U_FORTIFY_SOURCE>" "$<${optimised}:-D_FORTIFY_SOURCE=2>")
endif()
if(NOT builder_compile_flags MATCHES "-fstack-protector")
  add_compile_options("$<${optimised}:-fstack-protector-strong>")
endif()
# What Debian's compiler adds on amd64 besides; only where this compiler knows them.
foreach(flag IN ITEMS -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "TPS_HAS${flag}" known)
  check_cxx_compiler_flag(${flag} ${known})
  if(${known} AND NOT builder_compile_flags MATCHES "${flag}")
    add_compile_options("$<${optimised}:${flag}>")
  endif()
endforeach()
if(NOT builder_compile_flags MATCHES "-f(no-)?(PIE|pie|PIC|pic)")
  add_compile_options("$<${optimised}:-fPIE>")
endif()
if(NOT builder_link_flags MATCHES "(^| )-(no-)?pie")
  add_link_options("$<${optimised}:-pie>")
endif()
foreach(keyword IN ITEMS relro now)
  if(NOT builder_link_flags MATCHES "-z,? *${keyword}")
    add_link_options("$<${optimised}:-Wl,-z,${keyword}>")
  endif()
endforeach()
