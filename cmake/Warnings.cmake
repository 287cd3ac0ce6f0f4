# JUCE's recommended warnings, for the system's own sources only. JUCE's module sources are compiled
# into the same targets; under these flags GCC 12 reports dozens of warnings inside the framework
# (juce_ListenerList.h), which would bury the project's own. Call after all sources are added.
get_target_property(VELTRAMOR_WARNING_FLAGS juce_recommended_warning_flags INTERFACE_COMPILE_OPTIONS)

function(veltramor_warn_own_sources target)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(own_sources "")
    foreach(source IN LISTS sources)
        if(source MATCHES "\\$<")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE path)
        cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE own)
        if(own)
            list(APPEND own_sources "${path}")
        endif()
    endforeach()
    if(own_sources)
        set_source_files_properties(${own_sources} TARGET_DIRECTORY ${target}
            PROPERTIES COMPILE_OPTIONS "${VELTRAMOR_WARNING_FLAGS}")
    endif()
endfunction()
