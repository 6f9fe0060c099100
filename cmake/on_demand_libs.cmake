# The libraries the programs open when their work first needs them
# (platform/libs): zlib, libpng and libtinfo. They are found and their
# headers used as for linking; the programs ask for each by its soname, and
# the Debian package depends on each as dpkg-shlibdeps says it would have,
# had they been linked.
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TINFO REQUIRED IMPORTED_TARGET tinfo)

find_program(QX_READELF NAMES readelf ${CMAKE_READELF} REQUIRED)
function(qx_soname library out)
  get_filename_component(real "${library}" REALPATH)
  execute_process(COMMAND ${QX_READELF} -d "${real}" OUTPUT_VARIABLE dump RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT dump MATCHES "\\(SONAME\\)[^[]*\\[([^]]+)\\]")
    message(FATAL_ERROR "no soname in ${library}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

list(GET ZLIB_LIBRARIES 0 qx_zlib_file)
list(GET TINFO_LINK_LIBRARIES 0 qx_tinfo_file)
qx_soname("${PNG_LIBRARY}" QX_LIBPNG_SONAME)
qx_soname("${qx_zlib_file}" QX_LIBZ_SONAME)
qx_soname("${qx_tinfo_file}" QX_LIBTINFO_SONAME)
message(STATUS "Opened on demand: ${QX_LIBPNG_SONAME} ${QX_LIBZ_SONAME} ${QX_LIBTINFO_SONAME}")

# What the programs compile against: the headers alone.
add_library(qx_on_demand_headers INTERFACE)
target_include_directories(qx_on_demand_headers INTERFACE
  $<TARGET_PROPERTY:ZLIB::ZLIB,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:PNG::PNG,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:PkgConfig::TINFO,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(qx_on_demand_headers INTERFACE
  QX_LIBPNG_SONAME="${QX_LIBPNG_SONAME}" QX_LIBZ_SONAME="${QX_LIBZ_SONAME}" QX_LIBTINFO_SONAME="${QX_LIBTINFO_SONAME}")

# dlopen is in the C library from glibc 2.34 on; older ones have it in libdl.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#include <dlfcn.h>\nint main() { return dlopen(\"x\", RTLD_NOW) != nullptr; }" QX_DLOPEN_IN_LIBC)
if(NOT QX_DLOPEN_IN_LIBC)
  target_link_libraries(qx_on_demand_headers INTERFACE ${CMAKE_DL_LIBS})
endif()

# The package's dependencies on them: a probe linked with the three, as
# dpkg-shlibdeps reads it (the C library is the programs' own dependency).
set(QX_ON_DEMAND_DEPENDS "")
find_program(QX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QX_DPKG_SHLIBDEPS)
  set(probe_dir ${CMAKE_BINARY_DIR}/on-demand-probe)
  file(MAKE_DIRECTORY ${probe_dir}/debian)
  file(WRITE ${probe_dir}/debian/control "")
  file(WRITE ${probe_dir}/probe.cpp
    "#include <png.h>\n#include <term.h>\n#include <zlib.h>\n"
    "int main() { png_image_free(nullptr); gzclose(nullptr); return setupterm(nullptr, 1, nullptr); }\n")
  try_compile(qx_probe_built ${probe_dir}/build SOURCES ${probe_dir}/probe.cpp
              LINK_LIBRARIES PNG::PNG ZLIB::ZLIB PkgConfig::TINFO
              LINK_OPTIONS -static-libstdc++ -static-libgcc
              COPY_FILE ${probe_dir}/probe OUTPUT_VARIABLE probe_log)
  if(qx_probe_built)
    execute_process(COMMAND ${QX_DPKG_SHLIBDEPS} -O -e probe WORKING_DIRECTORY ${probe_dir}
                    OUTPUT_VARIABLE shlibs RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0 AND shlibs MATCHES "shlibs:Depends=(.*)")
      string(REPLACE ", " ";" deps "${CMAKE_MATCH_1}")
      list(FILTER deps EXCLUDE REGEX "^libc6( |$)")
      string(REPLACE ";" ", " QX_ON_DEMAND_DEPENDS "${deps}")
    endif()
  endif()
  if(QX_ON_DEMAND_DEPENDS STREQUAL "")
    message(WARNING "dpkg-shlibdeps gave no dependencies for ${QX_LIBPNG_SONAME}, ${QX_LIBZ_SONAME} and ${QX_LIBTINFO_SONAME}: the package will not name them")
  endif()
endif()
