# FindRegina: the Regina REXX interpreter's library and its SAA header
# (rexxsaa.h), as the REXX modules and the in-process test harness use them.
#
#   find_package(Regina REQUIRED)
#
# gives the imported target Regina::Regina (the library, with the header's
# folder as its include directory) and sets Regina_FOUND,
# Regina_INCLUDE_DIR and Regina_LIBRARY. The interpreter program itself,
# which the script tests run, is found as `regina` on the PATH.
find_path(Regina_INCLUDE_DIR rexxsaa.h)
find_library(Regina_LIBRARY NAMES regina)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Regina REQUIRED_VARS Regina_LIBRARY Regina_INCLUDE_DIR)

if(Regina_FOUND AND NOT TARGET Regina::Regina)
  # GLOBAL: every folder that asks finds the same target.
  add_library(Regina::Regina UNKNOWN IMPORTED GLOBAL)
  set_target_properties(Regina::Regina PROPERTIES IMPORTED_LOCATION "${Regina_LIBRARY}"
                                                  INTERFACE_INCLUDE_DIRECTORIES "${Regina_INCLUDE_DIR}")
endif()
mark_as_advanced(Regina_INCLUDE_DIR Regina_LIBRARY)
