# cmake -P: installs BUILD_DIR into PREFIX and checks the installed files, then runs the desktop
# entry and AppStream validators on what was installed.
foreach(_var BUILD_DIR SOURCE_DIR PREFIX DESKTOP_FILE_VALIDATE APPSTREAMCLI)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "${_var} is not set")
  endif()
endforeach()

set(_id org.quorvel.Quorvel)

load_cache(${BUILD_DIR} READ_WITH_PREFIX _cache_ QUORVEL_UDEV_RULES_DIR CMAKE_PROJECT_VERSION)
if(NOT DEFINED _cache_QUORVEL_UDEV_RULES_DIR OR _cache_QUORVEL_UDEV_RULES_DIR STREQUAL "")
  message(FATAL_ERROR "QUORVEL_UDEV_RULES_DIR is not in the build's cache")
endif()
if(IS_ABSOLUTE "${_cache_QUORVEL_UDEV_RULES_DIR}")
  # An absolute rules folder lies outside any prefix: installing would write to the system.
  message(FATAL_ERROR "QUORVEL_UDEV_RULES_DIR is absolute (${_cache_QUORVEL_UDEV_RULES_DIR}); "
                      "this check installs below a prefix only")
endif()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${_rc}):\n${_out}${_err}")
endif()

set(_expected
  bin/quorvel
  bin/quorvel-cli
  share/man/man1/quorvel.1
  share/man/man1/quorvel-cli.1
  share/applications/${_id}.desktop
  share/metainfo/${_id}.metainfo.xml
  ${_cache_QUORVEL_UDEV_RULES_DIR}/70-quorvel.rules)
foreach(_size IN ITEMS 16 24 32 48 64 128 256)
  list(APPEND _expected share/icons/hicolor/${_size}x${_size}/apps/quorvel.png)
endforeach()
set(_missing "")
foreach(_file IN LISTS _expected)
  if(NOT EXISTS ${PREFIX}/${_file})
    list(APPEND _missing ${_file})
  endif()
endforeach()
if(_missing)
  message(FATAL_ERROR "not installed: ${_missing}")
endif()

file(GLOB_RECURSE _installed RELATIVE ${PREFIX} ${PREFIX}/*)
message(STATUS "installed: ${_installed}")

execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
    ${SOURCE_DIR}/res/70-quorvel.rules ${PREFIX}/${_cache_QUORVEL_UDEV_RULES_DIR}/70-quorvel.rules
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the installed udev rule differs from res/70-quorvel.rules")
endif()

# Fails unless the installed file `file` holds each of the texts that follow, where each is put
# between `before` and `after`.
function(require_texts file what before after)
  file(READ ${PREFIX}/${file} _content)
  foreach(_text IN LISTS ARGN)
    string(FIND "${_content}" "${before}${_text}${after}" _at)
    if(_at EQUAL -1)
      message(FATAL_ERROR "${what} lacks ${_text}")
    endif()
  endforeach()
endfunction()

# The manual page is help2man's, made from this build's quorvel-cli.
require_texts(share/man/man1/quorvel-cli.1 "the manual page" "" ""
  ".TH QUORVEL-CLI \"1\"" "quorvel-cli 1.2.0.0" ".SH OPTIONS" "\\fB\\-\\-serial\\fR S")
# The window's page carries this build's version.
require_texts(share/man/man1/quorvel.1 "the window's manual page" "" ""
  ".TH QUORVEL 1 " "\"quorvel ${_cache_CMAKE_PROJECT_VERSION}\"" ".SH FILES" "70\\-quorvel.rules")
require_texts(share/applications/${_id}.desktop "the desktop entry" "\n" "\n"
  "Name=Quorvel" "Comment=Online firmware updater" "Exec=quorvel" "Icon=quorvel")

# The metainfo's release is this build's version, as major.minor.patch.
string(REGEX MATCH "^[0-9]+\\.[0-9]+\\.[0-9]+" _release "${_cache_CMAKE_PROJECT_VERSION}")
require_texts(share/metainfo/${_id}.metainfo.xml "the metainfo" "<release version=\"" "\"" "${_release}")

# Each validator must accept the file; errors and warnings both fail (hints do not).
function(validate)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  message(STATUS "${ARGN}:\n${_out}${_err}")
  if(NOT _rc EQUAL 0 OR "${_out}${_err}" MATCHES "(^|[ \n])(error|warning)[: ]|\nE: |\nW: ")
    message(FATAL_ERROR "rejected by ${ARGN}:\n${_out}${_err}")
  endif()
endfunction()
validate(${DESKTOP_FILE_VALIDATE} ${PREFIX}/share/applications/${_id}.desktop)
validate(${APPSTREAMCLI} validate --no-net ${PREFIX}/share/metainfo/${_id}.metainfo.xml)
# The tree as a software centre reads it: the metainfo, its desktop entry and its icon together.
validate(${APPSTREAMCLI} validate-tree --no-net ${PREFIX})

# Each screenshot the metainfo names is served from the project's site, which publishes the
# repository's docs/ folder: the image must be a PNG the repository ships there.
file(READ ${PREFIX}/share/metainfo/${_id}.metainfo.xml _metainfo)
string(REGEX MATCHALL "<image[^>]*>[^<]*</image>" _images "${_metainfo}")
if(NOT _images)
  message(FATAL_ERROR "the metainfo names no screenshot")
endif()
foreach(_image IN LISTS _images)
  if(NOT _image MATCHES ">https://quorvel\\.invalid/(docs/[^<]+\\.png)</image>$")
    message(FATAL_ERROR "a screenshot outside the project's docs/ on its site: ${_image}")
  endif()
  set(_shipped ${SOURCE_DIR}/${CMAKE_MATCH_1})
  if(NOT EXISTS ${_shipped})
    message(FATAL_ERROR "the screenshot ${CMAKE_MATCH_1} is not in the repository")
  endif()
  file(READ ${_shipped} _head LIMIT 8 HEX)
  if(NOT _head STREQUAL "89504e470d0a1a0a")
    message(FATAL_ERROR "the screenshot ${CMAKE_MATCH_1} is not a PNG")
  endif()
endforeach()
