# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# One helper per kind of target, so that folders never repeat settings.
include(GenerateExportHeader)

# QT_MESSAGELOGCONTEXT: Qt fills a message's file, line and function only in debug builds
# without it, and every log line carries them.
set(TARN_DEFAULT_DEFINES
    QT_MESSAGELOGCONTEXT
    QT_NO_FOREACH
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_USE_QSTRINGBUILDER
    QT_NO_KEYWORDS)

# Run-time paths of an installed tree: the server with our libraries in one folder or in its lib/,
# the plug-ins in folders below it (plugins/, sqldrivers/). A copied tree then needs no library
# path. The build tree has that layout too (bin/lib points at the build's libraries); its own
# absolute paths follow these, so a program copied alone still runs from the build. No install
# rule: CMake would pad the build tree's path for its editor with an empty entry, which makes
# the loader search the current folder.
set(TARN_RUNPATH "$ORIGIN;$ORIGIN/lib")
set(TARN_PLUGIN_RUNPATH "$ORIGIN/lib;$ORIGIN/libs;$ORIGIN/..;$ORIGIN/../lib;$ORIGIN")

function(tarn_set_runpath target)
    set_target_properties(${target} PROPERTIES BUILD_RPATH "${ARGN}")
    # RUNPATH rather than RPATH: LD_LIBRARY_PATH still wins, and it is not inherited.
    target_link_options(${target} PRIVATE LINKER:--enable-new-dtags)
    if(NOT IS_SYMLINK ${CMAKE_BINARY_DIR}/bin/lib)
        file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
        file(CREATE_LINK ../lib ${CMAKE_BINARY_DIR}/bin/lib SYMBOLIC)
    endif()
endfunction()

function(tarn_set_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wshadow
        $<$<COMPILE_LANGUAGE:CXX>:-Wzero-as-null-pointer-constant>)
    if(TARN_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

function(tarn_common_settings target)
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        C_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        POSITION_INDEPENDENT_CODE ON)
    target_compile_definitions(${target} PRIVATE ${TARN_DEFAULT_DEFINES})
    tarn_set_warnings(${target})
endfunction()

# The private settings a target's helper takes: DEFINES (compile definitions), INCLUDES
# (include folders) and NEEDS (targets built before it that it does not link, such as the
# programs and plug-ins a test starts).
function(tarn_target_extras target)
    cmake_parse_arguments(arg "" "" "DEFINES;INCLUDES;NEEDS" ${ARGN})
    if(arg_DEFINES)
        target_compile_definitions(${target} PRIVATE ${arg_DEFINES})
    endif()
    if(arg_INCLUDES)
        target_include_directories(${target} PRIVATE ${arg_INCLUDES})
    endif()
    if(arg_NEEDS)
        add_dependencies(${target} ${arg_NEEDS})
    endif()
endfunction()

# tarn_add_library(Name [STATIC] [OUTPUT_NAME n] SOURCES ... PUBLIC_DEPS ... PRIVATE_DEPS ...)
# Builds Name_objects (OBJECT, for tests that need unexported classes) and the library
# Name from it, with alias Tarn::Name and the export header <name>_export.h.
function(tarn_add_library name)
    cmake_parse_arguments(arg "STATIC" "OUTPUT_NAME" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
    set(objects ${name}_objects)
    add_library(${objects} OBJECT ${arg_SOURCES})
    tarn_common_settings(${objects})
    string(TOLOWER ${name} lower)
    string(TOUPPER ${name} upper)
    generate_export_header(${objects}
        BASE_NAME ${upper}
        EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/${lower}_export.h)
    target_compile_definitions(${objects} PRIVATE ${objects}_EXPORTS)
    if(arg_STATIC)
        target_compile_definitions(${objects} PUBLIC ${upper}_STATIC_DEFINE)
    endif()
    get_filename_component(parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
    target_include_directories(${objects} PUBLIC
        ${parent} ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
    target_link_libraries(${objects} PUBLIC ${arg_PUBLIC_DEPS} PRIVATE ${arg_PRIVATE_DEPS})

    if(arg_STATIC)
        add_library(${name} STATIC)
    else()
        add_library(${name} SHARED)
        tarn_set_runpath(${name} ${TARN_RUNPATH})
    endif()
    target_link_libraries(${name} PUBLIC ${arg_PUBLIC_DEPS} PRIVATE ${objects} ${arg_PRIVATE_DEPS})
    target_include_directories(${name} PUBLIC
        ${parent} ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
    if(arg_STATIC)
        target_compile_definitions(${name} PUBLIC ${upper}_STATIC_DEFINE)
    endif()
    if(arg_OUTPUT_NAME)
        set_target_properties(${name} PROPERTIES OUTPUT_NAME ${arg_OUTPUT_NAME})
    endif()
    add_library(Tarn::${name} ALIAS ${name})
endfunction()

# tarn_add_object_library(Name SOURCES ... PUBLIC_DEPS ... PRIVATE_DEPS ...)
# An object library whose folder is its one include root: a header of a sub-folder is
# included with its folder ("sub/name.h"), from inside the library and from its users.
function(tarn_add_object_library name)
    cmake_parse_arguments(arg "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
    add_library(${name} OBJECT ${arg_SOURCES})
    tarn_common_settings(${name})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${arg_PUBLIC_DEPS} PRIVATE ${arg_PRIVATE_DEPS})
endfunction()

# tarn_add_plugin(Name CLASS_NAME Cls [OUTPUT_DIR sub] SOURCES ... DEPS ... [DEFINES ...]
#                 [INCLUDES ...] [NEEDS ...])
# Qt plug-in, written to bin/<OUTPUT_DIR> (default plugins) so that tests and the
# programs find it next to the executables. Each is recorded in the global property
# TARN_PLUGINS, so that the demo's target builds every plug-in the service may load.
function(tarn_add_plugin name)
    cmake_parse_arguments(arg "" "CLASS_NAME;OUTPUT_DIR" "SOURCES;DEPS;DEFINES;INCLUDES;NEEDS"
        ${ARGN})
    if(NOT arg_OUTPUT_DIR)
        set(arg_OUTPUT_DIR plugins)
    endif()
    qt_add_plugin(${name} SHARED CLASS_NAME ${arg_CLASS_NAME})
    target_sources(${name} PRIVATE ${arg_SOURCES})
    tarn_common_settings(${name})
    target_link_libraries(${name} PRIVATE ${arg_DEPS})
    tarn_target_extras(${name} DEFINES ${arg_DEFINES} INCLUDES ${arg_INCLUDES} NEEDS ${arg_NEEDS})
    set_target_properties(${name} PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/${arg_OUTPUT_DIR})
    tarn_set_runpath(${name} ${TARN_PLUGIN_RUNPATH})
    set_property(GLOBAL APPEND PROPERTY TARN_PLUGINS ${name})
endfunction()

# tarn_add_executable(Name SOURCES ... DEPS ... [DEFINES ...] [INCLUDES ...] [NEEDS ...])
function(tarn_add_executable name)
    cmake_parse_arguments(arg "" "" "SOURCES;DEPS;DEFINES;INCLUDES;NEEDS" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    tarn_common_settings(${name})
    target_link_libraries(${name} PRIVATE ${arg_DEPS})
    tarn_target_extras(${name} DEFINES ${arg_DEFINES} INCLUDES ${arg_INCLUDES} NEEDS ${arg_NEEDS})
    tarn_set_runpath(${name} ${TARN_RUNPATH})
endfunction()

# tarn_link_service_allocator(Name [UNSANITIZED])
# The service's allocator (TARN_SERVICE_ALLOCATOR) as the executable's malloc. mimalloc: its
# library ahead of every other on the link line, so that the loader finds its malloc before the
# C library's, and needed whatever the linker's --as-needed says: nothing in the program calls
# it by name, and bfd and gold with --as-needed dropped it from the program. Not with a
# sanitizer, which brings its own malloc, unless the target is built without it (UNSANITIZED).
function(tarn_link_service_allocator name)
    cmake_parse_arguments(arg "UNSANITIZED" "" "" ${ARGN})
    if(NOT TARN_SERVICE_ALLOCATOR STREQUAL "mimalloc")
        return()
    endif()
    if(arg_UNSANITIZED OR (NOT TARN_SANITIZE AND NOT TARN_TSAN))
        target_link_options(${name} PRIVATE
            "LINKER:--push-state,--no-as-needed,$<TARGET_FILE:mimalloc>,--pop-state")
    endif()
endfunction()

# The allocator that serves malloc in the service as this build links it: "mimalloc" or "glibc"
# (glibc's, or a sanitizer's in its place).
if(TARN_SERVICE_ALLOCATOR STREQUAL "mimalloc" AND NOT TARN_SANITIZE AND NOT TARN_TSAN)
    set(TARN_SERVICE_ALLOCATOR_SERVING "mimalloc")
else()
    set(TARN_SERVICE_ALLOCATOR_SERVING "glibc")
endif()

# tarn_add_bench(Name SOURCES ... DEPS ... [DEFINES ...] [INCLUDES ...] [NEEDS ...])
# A benchmark program: an executable that the target tarn-bench builds.
function(tarn_add_bench name)
    tarn_add_executable(${name} ${ARGN})
    add_dependencies(tarn-bench ${name})
endfunction()

# tarn_add_bench_library(Name [INTERFACE] SOURCES ... DEPS ... [DEFINES ...] [NEEDS ...])
# Code that several benchmarks share, made in the folder that holds it: a benchmark links it by
# name and includes its headers by file name; DEPS pass on to its users. By default a static
# library, with DEFINES and NEEDS of its own. INTERFACE compiles its sources in each benchmark
# that links it, with that benchmark's defines besides its own: for code that reads a value each
# benchmark sets, or that uses an object library its users link themselves (a static library
# would archive that library's objects again).
function(tarn_add_bench_library name)
    cmake_parse_arguments(arg "INTERFACE" "" "SOURCES;DEPS;DEFINES;NEEDS" ${ARGN})
    if(NOT arg_INTERFACE)
        tarn_add_library(${name} STATIC SOURCES ${arg_SOURCES} PUBLIC_DEPS ${arg_DEPS})
        tarn_target_extras(${name}_objects DEFINES ${arg_DEFINES} NEEDS ${arg_NEEDS})
        return()
    endif()
    add_library(${name} INTERFACE)
    target_sources(${name} INTERFACE ${arg_SOURCES})
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(${name} INTERFACE ${arg_DEFINES})
    target_link_libraries(${name} INTERFACE ${arg_DEPS})
    # Followed in the library's place by every target that links it.
    if(arg_NEEDS)
        add_dependencies(${name} ${arg_NEEDS})
    endif()
endfunction()

# What every test program and test support library is built with; a support library passes
# Qt Test and TestSupport on (PUBLIC) to the tests that link it.
function(tarn_test_settings target linkScope)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_definitions(${target} PRIVATE QT_FORCE_ASSERTS QT_MESSAGELOGCONTEXT QT_NO_FOREACH
        QT_NO_KEYWORDS)
    tarn_set_warnings(${target})
    target_link_libraries(${target} ${linkScope} Qt6::Test)
    if(NOT target STREQUAL TestSupport)
        target_link_libraries(${target} ${linkScope} TestSupport)
    endif()
endfunction()

# tarn_add_test(tst_x SOURCES ... DEPENDS ... [LABEL unit|db|device|system] [TIMEOUT s]
#               [PROGRAM p] [ENVIRONMENT VAR=value ...] [DEFINES ...] [INCLUDES ...] [NEEDS ...])
# A program of its own, or with PROGRAM the class (registered with TARN_TEST_GUILESS_MAIN of
# support/testclasses.h) goes into the program p of tarn_add_test_program, compiled in batches
# with the other classes of its folder; its CTest entry runs p with its name. DEFINES, INCLUDES
# and NEEDS (see tarn_target_extras) go on the program, which its classes share.
function(tarn_add_test name)
    if(NOT TARN_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(arg "" "LABEL;TIMEOUT;PROGRAM"
        "SOURCES;DEPENDS;ENVIRONMENT;DEFINES;INCLUDES;NEEDS" ${ARGN})
    if(NOT arg_LABEL)
        set(arg_LABEL unit)
    endif()
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 300)
    endif()
    if(arg_PROGRAM)
        target_sources(${arg_PROGRAM} PRIVATE ${arg_SOURCES})
        target_link_libraries(${arg_PROGRAM} PRIVATE ${arg_DEPENDS})
        set(command $<TARGET_FILE:${arg_PROGRAM}> ${name})
        set(target ${arg_PROGRAM})
    else()
        add_executable(${name} ${arg_SOURCES})
        tarn_test_settings(${name} PRIVATE)
        set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
        target_link_libraries(${name} PRIVATE ${arg_DEPENDS})
        set(command $<TARGET_FILE:${name}>)
        set(target ${name})
    endif()
    tarn_target_extras(${target} DEFINES ${arg_DEFINES} INCLUDES ${arg_INCLUDES} NEEDS ${arg_NEEDS})
    tarn_register_test(${name} ${arg_LABEL} ${arg_TIMEOUT} "${arg_ENVIRONMENT}" ${command})
    if(name MATCHES "${TARN_EAST_BOARD_TESTS}")
        set(east ${arg_ENVIRONMENT})
        list(FILTER east EXCLUDE REGEX "^TZ=")
        tarn_register_test(${name}_moscow ${arg_LABEL} ${arg_TIMEOUT} "${east};TZ=Europe/Moscow"
            ${command})
    endif()
endfunction()

# The local database tests run a second time on a board east of the (UTC) central server, as
# their own CTest entries, so that ctest runs them beside the rest.
set(TARN_EAST_BOARD_TESTS
    "^tst_(tarnlocal|tarnremote|localdataroundtrip|accessdataroad|centralrowsroad|exchangeplansql|savekill|centraltestdatabase|boardcentreconvergence|pgsqlobjectroad)")

# The tests' measured running times (seconds on two cores), so that ctest starts the longest
# first: the suite's wall time is set by its tail. The busiest of them take two job slots.
include(${CMAKE_CURRENT_LIST_DIR}/TestCosts.cmake)

function(tarn_register_test name label timeout environment)
    string(REGEX REPLACE "_moscow$" "" measured ${name})
    set(parts 1)
    list(FIND TARN_TEST_PARTS ${measured} index)
    if(index GREATER_EQUAL 0)
        math(EXPR index "${index} + 1")
        list(GET TARN_TEST_PARTS ${index} parts)
    endif()
    if(parts EQUAL 1)
        tarn_register_test_part(${name} ${measured} 1 ${label} ${timeout} "${environment}" ${ARGN})
        return()
    endif()
    foreach(part RANGE 1 ${parts})
        tarn_register_test_part(${name}_part${part} ${measured} ${parts} ${label} ${timeout}
            "${environment};TARN_TEST_PART=${part}/${parts}" ${ARGN})
    endforeach()
endfunction()

# One CTest entry: the whole program, or one of its parts (tests/run-test.sh picks the slice).
function(tarn_register_test_part name measured parts label timeout environment)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/run-test.sh ${ARGN})
    set_tests_properties(${name} PROPERTIES LABELS ${label})
    tarn_set_test_timeout(${name} ${timeout} ${environment})
    list(FIND TARN_TEST_COSTS ${measured} index)
    if(index GREATER_EQUAL 0)
        math(EXPR index "${index} + 1")
        list(GET TARN_TEST_COSTS ${index} seconds)
        math(EXPR seconds "(${seconds} + ${parts} - 1) / ${parts}")
        set_tests_properties(${name} PROPERTIES COST ${seconds})
    endif()
    if(measured IN_LIST TARN_TEST_BUSY)
        set_tests_properties(${name} PROPERTIES PROCESSORS 2)
    endif()
endfunction()

# tarn_add_test_program(p [SOURCES ...] [DEPENDS ...] [DEFINES ...] [INCLUDES ...] [NEEDS ...]):
# the program that several test classes of a folder share (tarn_add_test ... PROGRAM p). Its
# sources are compiled in batches, so that Qt's and Qt Test's headers are parsed once per batch
# rather than once per class. SOURCES and DEPENDS are what all its classes use.
function(tarn_add_test_program name)
    if(NOT TARN_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(arg "" "" "SOURCES;DEPENDS;DEFINES;INCLUDES;NEEDS" ${ARGN})
    add_executable(${name} ${PROJECT_SOURCE_DIR}/tests/support/testclassesmain.cpp ${arg_SOURCES})
    tarn_test_settings(${name} PRIVATE)
    target_link_libraries(${name} PRIVATE ${arg_DEPENDS})
    tarn_target_extras(${name} DEFINES ${arg_DEFINES} INCLUDES ${arg_INCLUDES} NEEDS ${arg_NEEDS})
endfunction()

# tarn_add_test_support(Name SOURCES ... DEPENDS ... [PRIVATE_DEPENDS ...] [HEADERS_OF objlib ...]
#                       [DEFINES ...] [INCLUDES dir ...] [NEEDS ...])
# Sources several tests of a folder share, compiled once into a static library with the tests'
# own settings. HEADERS_OF gives the include folders and definitions of object libraries the
# tests link themselves, so that their objects are not archived a second time. INCLUDES are
# the folders its users include from (by default this folder); NEEDS are the programs it starts.
function(tarn_add_test_support name)
    if(NOT TARN_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(arg "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS;HEADERS_OF;DEFINES;INCLUDES;NEEDS"
        ${ARGN})
    if(NOT arg_INCLUDES)
        set(arg_INCLUDES ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    add_library(${name} STATIC ${arg_SOURCES})
    tarn_test_settings(${name} PUBLIC)
    tarn_target_extras(${name} DEFINES ${arg_DEFINES} NEEDS ${arg_NEEDS})
    target_include_directories(${name} PUBLIC ${arg_INCLUDES})
    foreach(objects IN LISTS arg_HEADERS_OF)
        target_include_directories(${name} PRIVATE
            $<TARGET_PROPERTY:${objects},INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_definitions(${name} PRIVATE
            $<TARGET_PROPERTY:${objects},INTERFACE_COMPILE_DEFINITIONS>)
    endforeach()
    target_link_libraries(${name} PUBLIC ${arg_DEPENDS} PRIVATE ${arg_PRIVATE_DEPENDS})
endfunction()

# The program's time limit in seconds. Qt Test's own limit for one test function (five minutes
# by default) follows it, so that a slow function on a busy machine is judged by the program's
# limit alone. Further arguments are more VAR=value settings of the test's environment.
function(tarn_set_test_timeout name seconds)
    math(EXPR seconds "${seconds} * ${TARN_TEST_TIME_LIMIT_SCALE}")
    math(EXPR functionMs "${seconds} * 1000")
    set(environment QT_LOGGING_RULES=platform.*.debug=false QT_QPA_PLATFORM=offscreen
        QTEST_FUNCTION_TIMEOUT=${functionMs} ${ARGN})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${seconds} ENVIRONMENT "${environment}")
endfunction()

# tarn_add_controller_plugin(target CLASS Cls TYPE_NAME name CONTROLLER Ctl HEADER path LIBRARY lib)
# A check-point-controller plug-in, generated from the one template beside the plug-ins: Cls
# lists the type name and makes a new Ctl (declared in HEADER, built in the library target lib)
# per matching request. Its IID is the interface's prefix + ".Cls/1.0", its metadata names it,
# and its run-time path finds the controller library beside it, in lib/ or libs/ below it, or in
# the folder above and its lib/, so an installed tree needs no library path. It is written to
# bin/plugins, the folder the plug-in collection reads beside the server; bin/lib points at the
# build's libraries, so the build tree has the installed layout. Each plug-in is recorded in the
# global property TARN_CONTROLLER_PLUGINS (target;Cls;name;Ctl;lib each) for the plug-in tests.
function(tarn_add_controller_plugin target)
    cmake_parse_arguments(arg "" "CLASS;TYPE_NAME;CONTROLLER;HEADER;LIBRARY" "" ${ARGN})
    set(interface ${PROJECT_SOURCE_DIR}/platform/tarncore/itarncheckpointcontrollerplugin.h)
    file(STRINGS ${interface} iid_line REGEX "define ITarnCheckPointControllerPlugin_iid")
    if(NOT iid_line MATCHES "\"([^\"]+)\\.ITarnCheckPointControllerPlugin/1\\.0\"")
        message(FATAL_ERROR "no interface identifier in ${interface}")
    endif()
    set(PLUGIN_IID "${CMAKE_MATCH_1}.${arg_CLASS}/1.0")
    set(PLUGIN_CLASS ${arg_CLASS})
    set(PLUGIN_TYPE_NAME ${arg_TYPE_NAME})
    set(PLUGIN_CONTROLLER ${arg_CONTROLLER})
    set(PLUGIN_CONTROLLER_HEADER ${arg_HEADER})
    string(TOLOWER ${arg_CLASS} PLUGIN_STEM)

    set(templates ${PROJECT_SOURCE_DIR}/plugins/checkpointcontrollers/template)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target})
    configure_file(${templates}/controllerplugin.h.in ${out}/${PLUGIN_STEM}.h @ONLY)
    configure_file(${templates}/controllerplugin.cpp.in ${out}/${PLUGIN_STEM}.cpp @ONLY)
    configure_file(${templates}/controllerplugin.json.in ${out}/${PLUGIN_STEM}.json @ONLY)

    tarn_add_plugin(${target} CLASS_NAME ${arg_CLASS}
        SOURCES ${out}/${PLUGIN_STEM}.h ${out}/${PLUGIN_STEM}.cpp
        DEPS ${arg_LIBRARY} tarncore Qt6::Core)
    target_include_directories(${target} PRIVATE ${out})
    # Its run-time path alone, in the build tree too: the build has the installed layout.
    set_target_properties(${target} PROPERTIES
        BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${TARN_PLUGIN_RUNPATH}")
    target_link_options(${target} PRIVATE LINKER:--as-needed)
    set_property(GLOBAL APPEND PROPERTY TARN_CONTROLLER_PLUGINS
        ${target} ${arg_CLASS} ${arg_TYPE_NAME} ${arg_CONTROLLER} ${arg_LIBRARY})
endfunction()
