# Run by CPack after it staged the package's files (CPACK_PRE_BUILD_SCRIPTS), which it has
# stripped already: drops the sections dh_strip drops too (the compiler's .comment and .note),
# and computes the package's Depends and Recommends with dpkg-shlibdeps, the program's
# libraries as Depends and those only the Qt WebEngine module needs as Recommends.
set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})

foreach(file IN LISTS CPACK_TAVERIN_DEPENDS_FILES CPACK_TAVERIN_RECOMMENDS_FILES)
    if(EXISTS ${staged}/${file})
        execute_process(COMMAND strip --remove-section=.comment --remove-section=.note
                                ${staged}/${file} COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()
set(arguments)
foreach(file IN LISTS CPACK_TAVERIN_DEPENDS_FILES)
    list(APPEND arguments -e${staged}/${file})
endforeach()
set(recommended)
foreach(file IN LISTS CPACK_TAVERIN_RECOMMENDS_FILES)
    if(EXISTS ${staged}/${file})
        list(APPEND recommended -e${staged}/${file})
    endif()
endforeach()
if(recommended)
    list(APPEND arguments -dRecommends ${recommended})
endif()

# dpkg-shlibdeps wants a debian/control, which it does not read with -O.
set(work ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/../shlibdeps)
file(WRITE ${work}/debian/control "")
execute_process(
    COMMAND dpkg-shlibdeps -O ${arguments}
    WORKING_DIRECTORY ${work}
    OUTPUT_VARIABLE substvars
    ERROR_VARIABLE problems
    RESULT_VARIABLE status)
file(REMOVE_RECURSE ${work})
if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps failed: ${problems}")
endif()

# The libraries come first, then what Package.cmake names itself.
foreach(field Depends Recommends)
    string(TOUPPER ${field} variable)
    set(variable CPACK_DEBIAN_PACKAGE_${variable})
    string(REGEX MATCH "shlibs:${field}=([^\n]*)" _ "${substvars}")
    set(entries ${CMAKE_MATCH_1} ${${variable}})
    list(FILTER entries EXCLUDE REGEX "^$")
    list(JOIN entries ", " ${variable})
endforeach()
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
message(STATUS "Recommends: ${CPACK_DEBIAN_PACKAGE_RECOMMENDS}")
