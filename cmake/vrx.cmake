# Build helpers shared by every subsystem.
#
# Source naming, so that a folder's CMakeLists.txt can glob and both configurations pick the
# right files without lists kept by hand:
#   name.cpp         portable, built in both configurations
#   name_win.cpp     calls Windows, built only in the Windows configuration
#   name_posix.cpp   POSIX form of an OS facility, built only in the host configuration
#   tests/*_test.cpp              unit tests of the folder (same suffix rules: *_win_test.cpp ...)
#   tests/*_child.cpp             a helper program of the tests (a peer process, a crashing child);
#                                 each becomes an executable beside the test executable
#   tests/*_bench.cpp             Google Benchmark programs (host configuration)

set(VRX_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

function(vrx_common_options target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
    if(VRX_WINDOWS)
        target_compile_definitions(${target} PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                                    _WIN32_WINNT=0x0601)
        target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
    elseif(VRX_SANITIZE)
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                                                 -fno-sanitize-recover=undefined
                                                 -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
endfunction()

# vrx_pick(<out-var> <role> <file>...): the files of one role that belong to the current
# configuration. The role is "" for library sources, or test, child or bench for the files of a
# tests folder; a platform tag (_win, _posix) stands just before the role suffix.
function(vrx_pick out role)
    set(result)
    foreach(f ${ARGN})
        get_filename_component(name ${f} NAME_WE)
        if(role STREQUAL "")
            if(name MATCHES "_(test|child|bench|main)$")
                continue()
            endif()
        elseif(name MATCHES "_${role}$")
            string(REGEX REPLACE "_${role}$" "" name ${name})
        else()
            continue()
        endif()
        if(name MATCHES "_win$" AND NOT VRX_WINDOWS)
            continue()
        endif()
        if(name MATCHES "_posix$" AND VRX_WINDOWS)
            continue()
        endif()
        list(APPEND result ${f})
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# vrx_glob_sources(<out-var> <dir> ...): the portable sources of the folders plus the ones of the
# current configuration.
function(vrx_glob_sources out)
    set(result)
    foreach(dir ${ARGN})
        file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp)
        vrx_pick(kept "" ${all})
        list(APPEND result ${kept})
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# vrx_add_library(<name> [DIRS <dir>...] [PATTERNS <glob>...] [LIBS <lib>...] [WIN_LIBS <lib>...])
# PATTERNS narrows a folder shared by several libraries to the files of one of them.
function(vrx_add_library name)
    cmake_parse_arguments(A "" "" "DIRS;PATTERNS;LIBS;WIN_LIBS" ${ARGN})
    vrx_glob_sources(srcs ${A_DIRS})
    if(A_PATTERNS)
        set(picked)
        foreach(pat ${A_PATTERNS})
            file(GLOB m CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pat})
            list(APPEND picked ${m})
        endforeach()
        vrx_pick(picked "" ${picked})
        list(APPEND srcs ${picked})
    endif()
    if(NOT srcs)
        # A folder whose sources have not landed yet still gives a target others can name.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${VRX_ROOT})
        target_link_libraries(${name} INTERFACE ${A_LIBS})
        return()
    endif()
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${VRX_ROOT})
    target_link_libraries(${name} PUBLIC ${A_LIBS})
    if(VRX_WINDOWS AND A_WIN_LIBS)
        target_link_libraries(${name} PUBLIC ${A_WIN_LIBS})
    endif()
    vrx_common_options(${name})
endfunction()

# vrx_add_tests(<name> DIR <tests-dir> LIBS <lib>...): one test executable of every *_test.cpp in
# the folder, registered with CTest as a single test (the whole executable is one process, which
# matters under Wine), plus one executable per *_child.cpp, and the host benchmarks.
function(vrx_add_tests name)
    cmake_parse_arguments(A "" "DIR" "LIBS" ${ARGN})
    file(GLOB all CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
    vrx_pick(tests test ${all})
    vrx_pick(support "" ${all}) # shared test support code
    set(srcs ${tests} ${support})

    set(children)
    vrx_pick(child_srcs child ${all})
    foreach(f ${child_srcs})
        get_filename_component(n ${f} NAME_WE)
        add_executable(${n} ${f})
        target_link_libraries(${n} PRIVATE ${A_LIBS})
        target_include_directories(${n} PRIVATE ${VRX_ROOT})
        vrx_common_options(${n})
        list(APPEND children ${n})
    endforeach()

    if(srcs)
        add_executable(${name} ${srcs})
        target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest_main GTest::gmock)
        target_include_directories(${name} PRIVATE ${VRX_ROOT})
        vrx_common_options(${name})
        if(children)
            add_dependencies(${name} ${children})
        endif()
        add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
        set_tests_properties(${name} PROPERTIES TIMEOUT 1200)
    endif()

    if(NOT VRX_WINDOWS AND VRX_BENCHMARKS)
        vrx_pick(benches bench ${all})
        foreach(f ${benches})
            get_filename_component(n ${f} NAME_WE)
            find_package(benchmark QUIET)
            if(benchmark_FOUND)
                add_executable(${n} ${f})
                target_link_libraries(${n} PRIVATE ${A_LIBS} benchmark::benchmark)
                target_include_directories(${n} PRIVATE ${VRX_ROOT})
                # Built in every host configuration so that they keep compiling; figures come
                # from a build configured with -DVRX_SANITIZE=OFF.
                vrx_common_options(${n})
                target_compile_options(${n} PRIVATE -O2)
            endif()
        endforeach()
    endif()
endfunction()

# vrx_add_fuzzer(<name> LIBS <lib>...): a libFuzzer target built from <name>.cpp in the current
# folder, with the sanitizers of the fuzzing tree (scripts/fuzz; needs clang and VRX_FUZZ).
function(vrx_add_fuzzer name)
    cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
    add_executable(${name} ${name}.cpp)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    target_include_directories(${name} PRIVATE ${VRX_ROOT})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined
                                           -fno-sanitize-recover=undefined
                                           -fsanitize-recover=pointer-overflow
                                           -fno-omit-frame-pointer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()

# RapidJSON is header-only. The cross compiler must never see /usr/include, so the headers are
# copied into a private folder that holds only rapidjson/.
function(vrx_prepare_rapidjson)
    set(src /usr/include/rapidjson)
    if(NOT EXISTS ${src}/document.h)
        message(FATAL_ERROR "rapidjson-dev is not installed (scripts/setup installs it)")
    endif()
    set(dst ${CMAKE_BINARY_DIR}/private-include)
    file(COPY ${src} DESTINATION ${dst})
    add_library(rapidjson INTERFACE)
    target_include_directories(rapidjson SYSTEM INTERFACE ${dst})
    # Members are looked up by name and strings are copied; std::string helpers are not needed.
    target_compile_definitions(rapidjson INTERFACE RAPIDJSON_HAS_STDSTRING=0)
endfunction()

function(vrx_prepare_googletest)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(t gtest gtest_main gmock gmock_main)
        if(TARGET ${t})
            if(VRX_WINDOWS)
                target_link_options(${t} INTERFACE -static -static-libgcc -static-libstdc++)
            elseif(VRX_SANITIZE)
                target_compile_options(${t} PRIVATE -fsanitize=address,undefined)
            endif()
        endif()
    endforeach()
    if(VRX_WINDOWS)
        # Tests run under Wine, in a prefix that lives inside the build folder.
        set(VRX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
        configure_file(${VRX_ROOT}/scripts/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run PARENT_SCOPE)
    endif()
endfunction()
