# Format plug-ins and the launcher plug-in: shared objects whose exports carry
# decorated names ("?LibLoadImage@@YGHPAD0PAUTImageContainer@@@Z"). Linkers
# read "@@" as a symbol version, so the sources name them with '$' in its
# place (PluginApi.h), the objects are linked with the SysV hash table only,
# and pixmill-plugin-names puts the '@' back into the linked file.
#
# Format plug-ins built here go to PIXMILL_PLUGIN_DIR, build/<preset>/src/lib/
# pixmill/plugins: the programs sit in build/<preset>/src/console and
# build/<preset>/src/app, and look for the shipped plug-ins in
# <program folder>/../lib/pixmill/plugins/, exactly as an installed tree
# does, so the programs in the build folder find them without installing.
set(PIXMILL_PLUGIN_DIR ${PROJECT_BINARY_DIR}/src/lib/pixmill/plugins)

function(pixmill_decorated_exports target)
  set_target_properties(${target} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,--hash-style=sysv)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND pixmill-plugin-names $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# pixmill_format_plugin(name SOURCES ... [LIBS ...] [OUTPUT_DIRECTORY dir]):
# name.so in dir (default PIXMILL_PLUGIN_DIR).
function(pixmill_format_plugin name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIRECTORY" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${PIXMILL_PLUGIN_DIR})
  endif()
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src/plugin)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  pixmill_decorated_exports(${name})
endfunction()
