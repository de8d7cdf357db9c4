# Settings shared by every target: link lumo_settings and nothing else is needed.
add_library(lumo_settings INTERFACE)
target_compile_options(lumo_settings INTERFACE -Wall -Wextra -Wpedantic)
if(LUMO_WERROR)
  target_compile_options(lumo_settings INTERFACE -Werror)
endif()
# glib headers (libsecret) use "signals" and friends as identifiers.
target_compile_definitions(lumo_settings INTERFACE
  QT_NO_KEYWORDS QT_NO_CAST_FROM_BYTEARRAY QT_NO_URL_CAST_FROM_STRING
  QT_USE_QSTRINGBUILDER)
if(LUMO_SANITIZE)
  target_compile_options(lumo_settings INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(lumo_settings INTERFACE -fsanitize=address,undefined)
endif()

# Ninja's moc stamp for a target does not notice files that a glob adds, so a
# new header with Q_OBJECT would never be moc'ed in an existing build folder.
# When the file list changes, drop the stamp so moc runs again.
function(lumo_autogen_follow_sources target)
  string(SHA1 _hash "${ARGN}")
  if(NOT "${_hash}" STREQUAL "${LUMO_SOURCES_${target}}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
    set(LUMO_SOURCES_${target} "${_hash}" CACHE INTERNAL "")
  endif()
endfunction()

# lumo_add_library(<target> QT <components...> LINKS <targets...> [SKIP <files...>])
# One folder is one library: every .cpp/.h of the calling folder goes in, but
# the SKIP files (the sources of another platform).
function(lumo_add_library target)
  cmake_parse_arguments(ARG "" "" "QT;LINKS;SKIP" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(_skip ${ARG_SKIP})
    list(REMOVE_ITEM _src ${CMAKE_CURRENT_SOURCE_DIR}/${_skip})
  endforeach()
  add_library(${target} STATIC ${_src})
  lumo_autogen_follow_sources(${target} ${_src})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  set(_qt)
  foreach(c ${ARG_QT})
    list(APPEND _qt Qt6::${c})
  endforeach()
  target_link_libraries(${target} PUBLIC lumo_settings ${_qt} ${ARG_LINKS})
endfunction()

# lumo_add_tests(LINKS <targets...> [ENV <VAR=value>...] [LABELS <labels...>]
#                [NETNS <names...>])
# Every tst_<name>.cpp of the calling folder becomes one Qt Test executable and
# one CTest test named <folder>_<name>. The tests named under NETNS run in a
# network namespace of their own (tests/support/netns.sh), where 192.0.2.1
# stands for a remote host.
function(lumo_add_tests)
  cmake_parse_arguments(ARG "" "" "LINKS;ENV;LABELS;NETNS" ${ARGN})
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" _area "${_rel}")
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(_file ${_tests})
    get_filename_component(_name ${_file} NAME_WE)
    string(REGEX REPLACE "^tst_" "" _name ${_name})
    set(_target test_${_area}_${_name})
    add_executable(${_target} ${_file})
    target_link_libraries(${_target} PRIVATE lumo_settings Qt6::Test ${ARG_LINKS})
    if(_name IN_LIST ARG_NETNS)
      add_test(NAME ${_area}_${_name} COMMAND ${PROJECT_SOURCE_DIR}/tests/support/netns.sh $<TARGET_FILE:${_target}>)
    else()
      add_test(NAME ${_area}_${_name} COMMAND ${_target})
    endif()
    # A home folder per build: the test-mode settings of every checkout on
    # one machine would otherwise share ~/.qttest and overwrite each other.
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/test-home)
    set_tests_properties(${_area}_${_name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HOME=${PROJECT_BINARY_DIR}/test-home;LUMO_SOURCE_DIR=${PROJECT_SOURCE_DIR};LUMO_BINARY_DIR=${PROJECT_BINARY_DIR};${ARG_ENV}"
      TIMEOUT 600
      LABELS "${ARG_LABELS}")
  endforeach()
endfunction()

# Sanitizer builds run the whole suite: a light optimisation keeps them quick.
if(LUMO_SANITIZE)
  target_compile_options(lumo_settings INTERFACE -O1 -g)
endif()

# lumo_forbid_links(<target> <forbidden targets...>)
# Fails the configure step when the target links any of them, directly or
# through its dependencies. Checked once the whole project is configured, so
# links added later count too.
function(lumo_forbid_links target)
  # A deferred call expands its arguments when it runs: bake the values in now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL _lumo_check_links ${target} ${ARGN})")
endfunction()

function(_lumo_check_links target)
  set(_todo ${target})
  set(_seen)
  while(_todo)
    list(POP_FRONT _todo _t)
    if(_t IN_LIST _seen OR NOT TARGET ${_t})
      continue()
    endif()
    list(APPEND _seen ${_t})
    get_target_property(_aliased ${_t} ALIASED_TARGET)
    if(_aliased)
      list(APPEND _todo ${_aliased})
    endif()
    foreach(_prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(_libs ${_t} ${_prop})
      if(NOT _libs)
        continue()
      endif()
      foreach(_lib ${_libs})
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _lib "${_lib}")
        if(NOT _lib MATCHES "^\\$<")
          list(APPEND _todo ${_lib})
        endif()
      endforeach()
    endforeach()
  endwhile()
  foreach(_bad ${ARGN})
    if(_bad IN_LIST _seen)
      message(FATAL_ERROR "${target} must not link ${_bad}")
    endif()
  endforeach()
endfunction()
