# The hardening Debian gives the programs in its own packages: stack
# protector, fortified libc calls, format-string checks, a read-only GOT
# resolved at start (relro, now) and position-independent executables.
#
# Where dpkg-buildflags is installed its answer is taken, so the build follows
# whatever the distribution asks for; only the hardening flags are kept from
# it (its -g, -O2 and -ffile-prefix-map belong to the build type and to
# dpkg-buildpackage). Elsewhere the same flags are set by hand.
#
# Sanitizer and fuzz builds go without: the sanitizers bring their own
# instrumentation and fortified calls would hide faults from them.
option(TXISP_HARDENING "Build with the hardening flags of Debian's packages" ON)

# Whether this build's programs carry them (the package test checks they do).
set(TXISP_HARDENED OFF)
if(NOT TXISP_HARDENING OR TXISP_SANITIZE OR TXISP_TSAN OR TXISP_FUZZ)
  return()
endif()
set(TXISP_HARDENED ON)

set(txisp_hardening_default_CPPFLAGS -D_FORTIFY_SOURCE=2)
set(txisp_hardening_default_CFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
set(txisp_hardening_default_CXXFLAGS ${txisp_hardening_default_CFLAGS})
set(txisp_hardening_default_LDFLAGS -Wl,-z,relro -Wl,-z,now)

find_program(TXISP_DPKG_BUILDFLAGS dpkg-buildflags)
foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  set(txisp_hardening_${kind} ${txisp_hardening_default_${kind}})
  if(TXISP_DPKG_BUILDFLAGS)
    # hardening=+all: bindnow (-z now) is not in dpkg's default set.
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${TXISP_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE answer OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE failed)
    if(NOT failed)
      separate_arguments(answer UNIX_COMMAND "${answer}")
      list(FILTER answer INCLUDE REGEX
           "^-(fstack-protector|fstack-clash-protection|fcf-protection|D_FORTIFY_SOURCE|Wformat|Werror=format-security|Wl,-z,)")
      set(txisp_hardening_${kind} ${answer})
    endif()
  endif()
endforeach()

# glibc warns that _FORTIFY_SOURCE does nothing without optimisation, and
# the warning is an error under TXISP_WERROR: a Debug build goes without.
foreach(flag IN LISTS txisp_hardening_CPPFLAGS)
  if(flag MATCHES "^-D_FORTIFY_SOURCE")
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
  else()
    add_compile_options(${flag})
  endif()
endforeach()
foreach(flag IN LISTS txisp_hardening_CFLAGS)
  add_compile_options($<$<COMPILE_LANGUAGE:C>:${flag}>)
endforeach()
foreach(flag IN LISTS txisp_hardening_CXXFLAGS)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
endforeach()
add_link_options(${txisp_hardening_LDFLAGS})

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
message(STATUS "Hardening: ${txisp_hardening_CPPFLAGS} ${txisp_hardening_CXXFLAGS} "
               "${txisp_hardening_LDFLAGS} PIE")
