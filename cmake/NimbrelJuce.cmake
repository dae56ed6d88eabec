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
