# How this project consumes Debian's JUCE.
#
# JUCE ships its modules as CMake INTERFACE libraries whose sources are compiled into every target
# that links them. Our own libraries (nimbrel_dsp, nimbrel_processor) therefore only see JUCE's
# headers and settings; the module code itself is compiled once per final binary: by
# juce_add_plugin for the plug-in modules, and by the two runtime libraries below for the test
# and benchmark executables.

# Settings every translation unit that includes JUCE must agree on.
add_library(nimbrel_juce_settings INTERFACE)
target_include_directories(nimbrel_juce_settings INTERFACE "${JUCE_MODULES_DIR}")
target_compile_definitions(nimbrel_juce_settings INTERFACE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>
    # Debian's JUCE packaging: no VST2 SDK, system codecs that are not linked, no web views.
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0)
target_compile_features(nimbrel_juce_settings INTERFACE cxx_std_17)
target_link_libraries(nimbrel_juce_settings INTERFACE juce::juce_recommended_config_flags)

set(NIMBREL_DSP_JUCE_MODULES juce_core juce_audio_basics juce_audio_formats juce_dsp)
set(NIMBREL_APP_JUCE_MODULES
    ${NIMBREL_DSP_JUCE_MODULES}
    juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_processors juce_audio_devices juce_audio_utils juce_opengl)

# Declares which JUCE modules a consumer may use, the way JUCE's own module targets do.
function(nimbrel_declare_juce_modules target scope)
    foreach(module IN LISTS ARGN)
        target_compile_definitions(${target} ${scope} JUCE_MODULE_AVAILABLE_${module}=1)
    endforeach()
endfunction()

# JUCE's audio and DSP modules only: what the engine tests and benchmarks link.
add_library(nimbrel_juce_dsp_runtime STATIC)
target_link_libraries(nimbrel_juce_dsp_runtime
    PRIVATE juce::juce_dsp
    PUBLIC nimbrel_juce_settings)
nimbrel_declare_juce_modules(nimbrel_juce_dsp_runtime PUBLIC ${NIMBREL_DSP_JUCE_MODULES})

# Everything the processor, the editor and the hosting tests need (no plug-in client).
add_library(nimbrel_juce_app_runtime STATIC)
target_link_libraries(nimbrel_juce_app_runtime
    PRIVATE juce::juce_audio_utils juce::juce_dsp juce::juce_opengl
    # Debian's JUCE decodes images with the system libraries; juce_add_* targets get this link
    # from JUCE itself, our static library has to ask for it.
    PUBLIC nimbrel_juce_settings juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
target_compile_definitions(nimbrel_juce_app_runtime PUBLIC
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_STANDALONE_APPLICATION=1)
nimbrel_declare_juce_modules(nimbrel_juce_app_runtime PUBLIC ${NIMBREL_APP_JUCE_MODULES})

# Image, font and compression code comes from the static archives, so no binary we build needs the
# system's libpng, libjpeg, libfreetype or zlib at run time (their sonames differ between
# distributions). Debian builds these archives position-independent; the shipped modules hide
# their symbols (nimbrel_link_portably), so they never bind to a host's own copies.
function(nimbrel_static_archive out name)
    find_library(${out} NAMES "lib${name}.a" REQUIRED)
    set(${out} "${${out}}" PARENT_SCOPE)
endfunction()
nimbrel_static_archive(NIMBREL_LIBPNG_ARCHIVE png16)
nimbrel_static_archive(NIMBREL_LIBJPEG_ARCHIVE jpeg)
nimbrel_static_archive(NIMBREL_FREETYPE_ARCHIVE freetype)
nimbrel_static_archive(NIMBREL_BROTLIDEC_ARCHIVE brotlidec)
nimbrel_static_archive(NIMBREL_BROTLICOMMON_ARCHIVE brotlicommon)
nimbrel_static_archive(NIMBREL_ZLIB_ARCHIVE z)

# libpng's default message handlers address the C library's `stderr` directly (position-
# independent executable code, not shared-object code), which a shared module cannot link. A copy
# of the archive takes it through a private pointer instead, bound to `stderr` at load time.
set(NIMBREL_LIBPNG_PORTABLE "${CMAKE_BINARY_DIR}/portable/libpng16.a")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/portable")
execute_process(
    COMMAND "${CMAKE_OBJCOPY}" --redefine-sym stderr=nimbrel_libpng_stderr
            "${NIMBREL_LIBPNG_ARCHIVE}" "${NIMBREL_LIBPNG_PORTABLE}"
    RESULT_VARIABLE libpngCopied)
if(NOT libpngCopied EQUAL 0)
    message(FATAL_ERROR "Could not make the module-ready copy of ${NIMBREL_LIBPNG_ARCHIVE}")
endif()
# As objects, not an archive: the link then holds them whatever order the libraries end up in.
add_library(nimbrel_libpng_stderr OBJECT "${CMAKE_CURRENT_LIST_DIR}/LibpngStderr.c")

set(NIMBREL_LIBPNG "${NIMBREL_LIBPNG_PORTABLE};$<TARGET_OBJECTS:nimbrel_libpng_stderr>")
get_target_property(coreLibraries juce_core INTERFACE_LINK_LIBRARIES)
list(TRANSFORM coreLibraries REPLACE "^z$" "${NIMBREL_ZLIB_ARCHIVE}")
set_target_properties(juce_core PROPERTIES INTERFACE_LINK_LIBRARIES "${coreLibraries}")
set_target_properties(pkgconfig_JUCE_IMG_LINUX_DEPS PROPERTIES INTERFACE_LINK_LIBRARIES
    "${NIMBREL_LIBPNG};${NIMBREL_LIBJPEG_ARCHIVE};${NIMBREL_ZLIB_ARCHIVE};m")
set_target_properties(pkgconfig_juce_graphics_LINUX_DEPS PROPERTIES INTERFACE_LINK_LIBRARIES
    "${NIMBREL_FREETYPE_ARCHIVE};${NIMBREL_LIBPNG};${NIMBREL_BROTLIDEC_ARCHIVE};${NIMBREL_BROTLICOMMON_ARCHIVE};${NIMBREL_ZLIB_ARCHIVE};m")

# What every shipped binary (plug-in modules, standalone app, nimbrel-render) links with: the C++
# runtime and libgcc inside the binary, so it loads beside any distribution's runtime; the
# archives' symbols kept private; no library recorded that the binary does not use.
add_library(nimbrel_glibc_compat OBJECT "${CMAKE_CURRENT_LIST_DIR}/GlibcCompat.c")

function(nimbrel_link_portably)
    foreach(target IN LISTS ARGN)
        if(NOT NIMBREL_SANITIZER)
            target_sources(${target} PRIVATE $<TARGET_OBJECTS:nimbrel_glibc_compat>)
        endif()
        target_link_options(${target} PRIVATE
            $<$<NOT:$<BOOL:${NIMBREL_SANITIZER}>>:-static-libstdc++ -static-libgcc>
            -Wl,--exclude-libs,ALL -Wl,--as-needed)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "MODULE_LIBRARY" OR type STREQUAL "SHARED_LIBRARY")
            target_link_options(${target} PRIVATE "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/PluginExports.map")
            set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/PluginExports.map")
        endif()
    endforeach()
endfunction()
