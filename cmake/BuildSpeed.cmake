# Linking and archiving settings that keep the many large sanitizer binaries quick to make and to start.

include(CheckLinkerFlag)

# lld links the Qt and GDAL programs several times faster than the default BFD linker.
option(INSPEX_USE_LLD "Link with lld when the compiler can use it" ON)
if(INSPEX_USE_LLD AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  check_linker_flag(CXX "-fuse-ld=lld" INSPEX_HAVE_LLD)
  if(INSPEX_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
    # lld takes a symbol from an archive it has already read even when a shared library later on the
    # line defines it. GoogleTest's references to std::string members would then pull in whichever of
    # our objects holds a copy of them (and with it GDAL). Naming the C++ runtime first resolves them
    # from the runtime, as the GNU linker does.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      add_link_options(-lstdc++)
    endif()
  endif()
endif()

# A binary records only the shared libraries it calls: a test of a library that does not reach GDAL
# then does not load GDAL's hundred dependencies at every start.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_link_options(LINKER:--as-needed)
endif()

# Static libraries as thin archives: the archive lists the object files instead of copying them, which
# saves writing tens of megabytes per library. The libraries are only linked inside this build tree.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE)
  set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endif()
