# What `cmake --install` puts under the prefix: the ABI and C interface
# headers (include/ovrix), the consumer library as libovrix.so.1 and
# libovrix.a (the C interface with the reader, the decoder and the schema
# tables behind it, nothing of the module's core or the kernel model), the
# ovrix program, a CMake package (find_package(ovrix): ovrix::ovrix, and
# ovrix::ovrix_static), a pkg-config file (ovrix.pc), and the program's man
# pages and bash completion.
include(CMakePackageConfigHelpers)

set(OVRIX_LIB_VERSION 1.0.0) # OVRIX_CONSUMER_VERSION_TEXT in include/ovrix/consumer.h
set(OVRIX_LIB_SOVERSION 1)
set(OVRIX_INSTALL_LIBDIR lib)
set(OVRIX_INSTALL_CMAKEDIR ${OVRIX_INSTALL_LIBDIR}/cmake/ovrix)

# The library's objects, position-independent, with only the C interface
# (OVRIX_C_API) visible from the shared library.
add_library(ovrix_lib_schema OBJECT ${OVRIX_SCHEMA_SOURCES})
target_include_directories(ovrix_lib_schema PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_compile_options(ovrix_lib_schema PRIVATE ${OVRIX_WARNINGS} ${OVRIX_CORE_FLAGS})
add_library(ovrix_lib_consumer OBJECT ${OVRIX_CONSUMER_SOURCES} ${OVRIX_SYSCALL_NAMES})
target_include_directories(ovrix_lib_consumer PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_BINARY_DIR}/generated)
target_compile_options(ovrix_lib_consumer PRIVATE ${OVRIX_WARNINGS})
set_target_properties(ovrix_lib_schema ovrix_lib_consumer PROPERTIES
  POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

add_library(ovrix_shared SHARED $<TARGET_OBJECTS:ovrix_lib_schema> $<TARGET_OBJECTS:ovrix_lib_consumer>)
add_library(ovrix_static STATIC $<TARGET_OBJECTS:ovrix_lib_schema> $<TARGET_OBJECTS:ovrix_lib_consumer>)
set_target_properties(ovrix_shared PROPERTIES OUTPUT_NAME ovrix VERSION ${OVRIX_LIB_VERSION}
  SOVERSION ${OVRIX_LIB_SOVERSION} EXPORT_NAME ovrix)
set_target_properties(ovrix_static PROPERTIES OUTPUT_NAME ovrix EXPORT_NAME ovrix_static)
# C programs link the C++ runtime through the library.
target_link_libraries(ovrix_static INTERFACE stdc++)
foreach(lib ovrix_shared ovrix_static)
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:include>)
endforeach()

install(TARGETS ovrix_shared ovrix_static EXPORT ovrixTargets
  LIBRARY DESTINATION ${OVRIX_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${OVRIX_INSTALL_LIBDIR})
install(FILES include/ovrix/ovrix.h include/ovrix/event_ids.h include/ovrix/consumer.h
  DESTINATION include/ovrix)
if(TARGET ovrix)
  install(TARGETS ovrix RUNTIME DESTINATION bin)
endif()
# The man pages and the completion that cmake/docs.cmake makes; bash-completion
# loads share/bash-completion/completions/NAME when NAME is first completed.
if(OVRIX_HAVE_DOCS)
  install(DIRECTORY ${OVRIX_DOCS_DIR}/man1/ DESTINATION share/man/man1 FILES_MATCHING PATTERN "*.1")
  install(FILES ${OVRIX_DOCS_DIR}/bash-completion/ovrix DESTINATION share/bash-completion/completions)
endif()
install(EXPORT ovrixTargets NAMESPACE ovrix:: DESTINATION ${OVRIX_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/ovrixConfig.cmake.in ${CMAKE_BINARY_DIR}/ovrixConfig.cmake
  INSTALL_DESTINATION ${OVRIX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ovrixConfigVersion.cmake
  VERSION ${OVRIX_LIB_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ovrixConfig.cmake ${CMAKE_BINARY_DIR}/ovrixConfigVersion.cmake
  DESTINATION ${OVRIX_INSTALL_CMAKEDIR})
configure_file(cmake/ovrix.pc.in ${CMAKE_BINARY_DIR}/ovrix.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/ovrix.pc DESTINATION ${OVRIX_INSTALL_LIBDIR}/pkgconfig)
