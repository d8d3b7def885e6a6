# zenolo_library(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...] [EXCLUDE <folders>...])
# A static library of every .cpp below the calling folder, except in the EXCLUDE subfolders
# (which make libraries of their own). Include paths are rooted at the repository, so sources
# include "framework/xml/XmlElement.h" and so on.
function(zenolo_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    foreach(folder ${ARG_EXCLUDE})
        list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
    endforeach()
    set(cpp_sources ${sources})
    list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")
    if(NOT cpp_sources)
        # A layer whose classes are still to come: it passes its dependencies on.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS} Threads::Threads)
        return()
    endif()
    add_library(${name} ${ZENOLO_LIBRARY_TYPE} ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# zenolo_tests(<folder-prefix> LIBS <targets>...)
# One test executable per *_test.cpp in the calling folder, so a broken test file stops only itself.
function(zenolo_tests prefix)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    set(pch_owner "")
    foreach(src ${tests})
        get_filename_component(stem ${src} NAME_WE)
        set(target ${prefix}_${stem})
        add_executable(${target} ${src})
        # The folder's programs share one precompiled header: built with the first, reused by
        # the others (they are compiled alike: the same libraries, the same folder).
        if(ZENOLO_TEST_PCH)
            if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
                # A precompiled header without its build time in it, so the cache can hand
                # it out again.
                target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
            endif()
            if(pch_owner)
                target_precompile_headers(${target} REUSE_FROM ${pch_owner})
            else()
                target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/TestPch.h)
                set(pch_owner ${target})
            endif()
        endif()
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
        target_link_libraries(${target} PRIVATE ${ARG_LIBS} zenolo_test_support GTest::gtest GTest::gmock)
        # Projects, orders and downloaded styles are packed and unpacked by the cabinet tool the
        # tests find beside the programs: building a test builds the tool too.
        if(TARGET cabarc)
            add_dependencies(${target} cabarc)
        endif()
        # One CTest test per program: its cases run under GoogleTest, and the environment reaches
        # every one of them. intercept_tls_get_addr=0: the leak checker of GCC 12's sanitizer
        # runtime takes a malloc'd dynamic-TLS block at a certain page offset for an old glibc
        # header and crashes its tracer at exit ("Tracer caught signal 11"), which a test that
        # starts many threads over Mesa's libraries meets every time.
        add_test(NAME ${target} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
        set_tests_properties(${target} PROPERTIES ENVIRONMENT
            "QT_QPA_PLATFORM=offscreen;no_proxy=127.0.0.1,localhost;NO_PROXY=127.0.0.1,localhost;ZENOLO_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZENOLO_BIN_DIR=${ZENOLO_BIN_DIR};ZENOLO_TEST_MODULE_DIR=${ZENOLO_BIN_DIR};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:intercept_tls_get_addr=0;TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1")
    endforeach()
endfunction()

# zenolo_hot_sources(<files>...)
# Loops that run over every pixel of every photo, optimised in every build: the sanitizer builds
# the tests run in otherwise take a minute to scale a photo that takes a second, and with them
# the whole suite. The sanitizers check optimised code as they check the rest.
function(zenolo_hot_sources)
    if(CMAKE_BUILD_TYPE STREQUAL "Debug")
        list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
        set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -O2)
    endif()
endfunction()
