# Compiler cache, fast linker, warnings and sanitizers.
find_program(VEXA_CCACHE ccache)
if(VEXA_CCACHE)
  # Paths under the source tree are hashed relative to the build directory, so every clone and
  # build directory of the same sources shares cached objects; precompiled headers only hit the
  # cache with this sloppiness.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND}" -E env "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=1
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "${VEXA_CCACHE}")
endif()

find_program(VEXA_MOLD mold)
find_program(VEXA_LLD ld.lld)
if(VEXA_MOLD)
  add_link_options(-fuse-ld=mold)
elseif(VEXA_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Designated initialisers leave members at their defaults on purpose.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers -fno-omit-frame-pointer)

if(VEXA_SANITIZE STREQUAL "address")
  # V8 (from libnode) is built without RTTI, so the vptr check misreads its shared_ptr control blocks.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
elseif(VEXA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
elseif(NOT VEXA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VEXA_SANITIZE must be empty, 'address' or 'thread', not '${VEXA_SANITIZE}'")
endif()

if(VEXA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VEXA_FUZZ needs clang (scripts/fuzz uses clang++-16)")
  endif()
  # Coverage for libFuzzer everywhere, with AddressSanitizer and UBSan to turn faults into findings.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
  # libstdc++ 12 offers std::expected only when the compiler reports C++20 concepts in full; clang 16
  # implements what <expected> needs but still reports the older value.
  add_compile_options(-Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L)
endif()
