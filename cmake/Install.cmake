# The CMake package through which other objects link the tuning library:
#   find_package(wirrow CONFIG REQUIRED)
#   target_link_libraries(my_object PRIVATE wirrow::scala)
include(CMakePackageConfigHelpers)
find_package(simdjson REQUIRED)
# simdjson's runtime file by its soname (/usr/lib/<multiarch>/libsimdjson.so.14),
# the one the exported wirrow::tuning links.
get_target_property(simdjson_location simdjson::simdjson LOCATION)
get_target_property(simdjson_configs simdjson::simdjson IMPORTED_CONFIGURATIONS)
set(simdjson_soname "")
foreach(config IN LISTS simdjson_configs)
  get_target_property(simdjson_soname simdjson::simdjson IMPORTED_SONAME_${config})
  if(simdjson_soname)
    break()
  endif()
endforeach()
if(simdjson_soname)
  get_filename_component(simdjson_folder "${simdjson_location}" DIRECTORY)
  set(WIRROW_SIMDJSON_RUNTIME "${simdjson_folder}/${simdjson_soname}")
else()
  set(WIRROW_SIMDJSON_RUNTIME "${simdjson_location}")
endif()
set(WIRROW_TUNING_ARCHIVE "${CMAKE_INSTALL_LIBDIR}/${WIRROW_TUNING_ARCHIVE_NAME}")

install(EXPORT wirrowTargets NAMESPACE wirrow:: DESTINATION "${CMAKE_INSTALL_LIBDIR}/cmake/wirrow")
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/wirrowConfig.cmake.in"
                              "${PROJECT_BINARY_DIR}/wirrowConfig.cmake"
                              INSTALL_DESTINATION "${CMAKE_INSTALL_LIBDIR}/cmake/wirrow"
                              PATH_VARS WIRROW_DATA_SUBDIR WIRROW_PLUGIN_SUBDIR
                                        WIRROW_TUNING_ARCHIVE CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/wirrowConfigVersion.cmake"
                                 COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/wirrowConfig.cmake" "${PROJECT_BINARY_DIR}/wirrowConfigVersion.cmake"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/cmake/wirrow")

# The licence and the notice of where the shipped data comes from travel
# with the package.
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/NOTICE"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# The manual: the reference, the formats, the library's page and, once
# written, the map of the internals, beside the licence, where --help and the man pages send the
# reader.
foreach(page reference.md formats.md internals.md library.md)
  if(EXISTS "${PROJECT_SOURCE_DIR}/docs/${page}")
    install(FILES "${PROJECT_SOURCE_DIR}/docs/${page}" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
  endif()
endforeach()
