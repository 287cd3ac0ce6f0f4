# Install-time part of cmake --install: copies the VST3 bundle into ~/.vst3 and the .clap into
# ~/.clap, and strips both with --strip. Set before it: VELTRAMOR_VST3_BUNDLE (the bundle folder),
# VELTRAMOR_VST3_BINARY (the library inside it), VELTRAMOR_CLAP_BINARY (empty without CLAP) and
# VELTRAMOR_STRIP.
#
# CMake strips only what install(TARGETS) copies, and the VST3 is a bundle folder it cannot install
# that way, so stripping (CMAKE_INSTALL_DO_STRIP) is done here. Hosts load every plug-in in these
# folders when they scan: the debug information (some 60 MB each) stays in the build.

if("$ENV{HOME}" STREQUAL "")
    message(FATAL_ERROR "HOME is not set: there is no ~/.vst3 or ~/.clap to install the plug-ins into")
endif()

set(vst3_folder "$ENV{HOME}/.vst3")
set(clap_folder "$ENV{HOME}/.clap")

foreach(built IN ITEMS "${VELTRAMOR_VST3_BINARY}" "${VELTRAMOR_CLAP_BINARY}")
    if(built AND NOT EXISTS "${built}")
        message(FATAL_ERROR "${built} is not built: build the plug-ins before installing them")
    endif()
endforeach()

file(INSTALL DESTINATION "${vst3_folder}" TYPE DIRECTORY USE_SOURCE_PERMISSIONS
    FILES "${VELTRAMOR_VST3_BUNDLE}")
get_filename_component(bundle_name "${VELTRAMOR_VST3_BUNDLE}" NAME)
file(RELATIVE_PATH vst3_binary_in_bundle "${VELTRAMOR_VST3_BUNDLE}" "${VELTRAMOR_VST3_BINARY}")
# file(INSTALL) puts DESTDIR in front of the destination by itself; the strip below must too.
set(installed "$ENV{DESTDIR}${vst3_folder}/${bundle_name}/${vst3_binary_in_bundle}")

if(VELTRAMOR_CLAP_BINARY)
    # The run bits a shared library has: Debian's CMake would install a module as 644.
    file(INSTALL DESTINATION "${clap_folder}" TYPE FILE FILES "${VELTRAMOR_CLAP_BINARY}"
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    get_filename_component(clap_name "${VELTRAMOR_CLAP_BINARY}" NAME)
    list(APPEND installed "$ENV{DESTDIR}${clap_folder}/${clap_name}")
endif()

if(CMAKE_INSTALL_DO_STRIP)
    if(NOT VELTRAMOR_STRIP)
        message(FATAL_ERROR "--strip asked for, but CMake found no strip program when configuring")
    endif()

    foreach(binary IN LISTS installed)
        message(STATUS "Stripping: ${binary}")
        execute_process(COMMAND "${VELTRAMOR_STRIP}" "${binary}" RESULT_VARIABLE strip_result)

        if(NOT strip_result EQUAL 0)
            message(FATAL_ERROR "${VELTRAMOR_STRIP} failed on ${binary}")
        endif()
    endforeach()
endif()
