# VELTRAMOR_SANITIZERS: "address,undefined" or "thread"; applies to every target of the build.
set(VELTRAMOR_SANITIZERS "" CACHE STRING "Sanitizers for the whole build (address,undefined or thread)")
if(VELTRAMOR_SANITIZERS)
    add_compile_options(-fsanitize=${VELTRAMOR_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=${VELTRAMOR_SANITIZERS})
endif()
