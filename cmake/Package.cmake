# Installation and the Debian package.
#
# The programs open some libraries only when an operation needs them (dlopen), which the package
# tools cannot see in the executables. Each such library is registered with
# sornel_dlopen_library(), which also hands its exact file name to the code, so the name the code
# opens and the dependency the package declares cannot drift apart.

function(sornel_dlopen_library target macro soname)
  target_compile_definitions(${target} PRIVATE ${macro}="${soname}")
  set_property(GLOBAL APPEND PROPERTY SORNEL_DLOPEN_LIBS ${soname})
endfunction()

# "<package> (>= <upstream version>)" of the installed Debian package that ships <soname>.
function(sornel_debian_dependency out soname)
  set(${out} "" PARENT_SCOPE)
  find_library(lib_${soname} NAMES ${soname} NO_CACHE)
  if(NOT lib_${soname})
    message(WARNING "${soname} is not installed: the package will not depend on it")
    return()
  endif()
  file(REAL_PATH ${lib_${soname}} real)
  foreach(candidate ${lib_${soname}} ${real})
    execute_process(COMMAND dpkg-query -S ${candidate} OUTPUT_VARIABLE owner
                    RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0)
      break()
    endif()
  endforeach()
  if(NOT rc EQUAL 0)
    message(WARNING "no Debian package owns ${real}: the package will not depend on it")
    return()
  endif()
  string(REGEX REPLACE "[:,].*" "" pkg "${owner}")
  execute_process(COMMAND dpkg-query -W -f=\${Version} ${pkg} OUTPUT_VARIABLE version ERROR_QUIET)
  string(REGEX REPLACE "^[0-9]+:" "" version "${version}")
  string(REGEX REPLACE "-[^-]*$" "" version "${version}")
  set(${out} "${pkg} (>= ${version})" PARENT_SCOPE)
endfunction()

function(sornel_package)
  include(GNUInstallDirs)
  foreach(page sornel-input sornel-sim sornel-sim-records)
    set(gz ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(OUTPUT ${gz}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/man/${page}.1 > ${gz}
      DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1 VERBATIM)
    list(APPEND pages ${gz})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  get_property(dlopened GLOBAL PROPERTY SORNEL_DLOPEN_LIBS)
  set(depends "")
  find_program(DPKG_QUERY dpkg-query)
  if(DPKG_QUERY)
    foreach(soname IN LISTS dlopened)
      sornel_debian_dependency(dep ${soname})
      if(dep)
        list(APPEND depends "${dep}")
      endif()
    endforeach()
  endif()
  list(REMOVE_DUPLICATES depends)
  string(REPLACE ";" ", " depends "${depends}")

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME sornel-helpers)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT "Studio Sornel <helpers@sornel.invalid>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "input and simulator helpers of Studio Sornel")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  # Linked libraries: computed by dpkg-shlibdeps from the executables and frameworks.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Libraries opened at run time: computed above from the packages that ship them here.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
  include(CPack)
endfunction()
