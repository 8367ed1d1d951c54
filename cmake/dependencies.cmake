# Every dependency comes from Debian's packages, installed by scripts/setup.
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CLI11 REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS context)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(LibArchive REQUIRED)
# The HTML parser of "vexa/html".
find_package(PkgConfig REQUIRED)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)

# V8 from Debian's libnode packages, unpacked into the build tree (never the system's Node headers).
set(VEXA_LIBNODE_DIR "${VEXA_DEPS_DIR}/libnode/usr")
set(VEXA_LIBNODE_LIBRARY "${VEXA_LIBNODE_DIR}/lib/x86_64-linux-gnu/libnode.so.108")
if(NOT EXISTS "${VEXA_LIBNODE_DIR}/include/node/v8.h" OR NOT EXISTS "${VEXA_LIBNODE_LIBRARY}")
  message(FATAL_ERROR "V8 not found under ${VEXA_LIBNODE_DIR}: run scripts/setup first")
endif()
add_library(vexa_v8 SHARED IMPORTED GLOBAL)
set_target_properties(vexa_v8 PROPERTIES
  IMPORTED_LOCATION "${VEXA_LIBNODE_LIBRARY}"
  IMPORTED_NO_SONAME OFF)
target_include_directories(vexa_v8 SYSTEM INTERFACE "${VEXA_LIBNODE_DIR}/include/node")
add_library(vexa::v8 ALIAS vexa_v8)

# The binaries find libnode.so.108 next to the unpacked library, and beside themselves once installed.
set(CMAKE_BUILD_RPATH "${VEXA_LIBNODE_DIR}/lib/x86_64-linux-gnu;\$ORIGIN")
set(CMAKE_INSTALL_RPATH "\$ORIGIN")

# Exact rationals for execution segments.
find_library(VEXA_GMP_LIBRARY gmp REQUIRED)
find_library(VEXA_GMPXX_LIBRARY gmpxx REQUIRED)
add_library(GMP::gmpxx INTERFACE IMPORTED)
target_link_libraries(GMP::gmpxx INTERFACE ${VEXA_GMPXX_LIBRARY} ${VEXA_GMP_LIBRARY})

# The program's allocator: a load test allocates and frees the same objects on every request from
# several threads, where this one costs far less CPU than the C library's. Nothing includes its
# headers, so the run-time package is all the build needs.
find_library(VEXA_TCMALLOC_LIBRARY NAMES libtcmalloc_minimal.so.4 tcmalloc_minimal REQUIRED)

if(VEXA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
  include(GoogleTest)
endif()
