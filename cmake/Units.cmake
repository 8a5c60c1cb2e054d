# Build rules shared by the library units and the modules.

# Options every source of the firmware tree (Include/, Library/, Platform/) compiles with.
add_library(fw_tree INTERFACE)
target_include_directories(fw_tree INTERFACE ${PROJECT_SOURCE_DIR}/Include)
target_compile_options(fw_tree INTERFACE -Wall -Wextra -Werror)

if(FW_FIRMWARE)
  # Freestanding: no library headers but the compiler's own, no exceptions, RTTI,
  # thread-safe statics, stack probes or unwind tables. Smallest code: -Oz, and link-time
  # optimisation across the module and its library units (lld-link takes the bitcode).
  target_compile_options(fw_tree INTERFACE
    -ffreestanding -nostdlibinc -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-stack-protector -mno-stack-arg-probe -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-common -ffunction-sections -fdata-sections -Oz -flto)
  # Line and type information in the objects (DWARF, which gdb and llvm-dwarfdump read
  # in PE/COFF files). It changes no code: the shipped images link without it, and the
  # debug-information links in images/debug/ keep it (fw_module).
  target_compile_options(fw_tree INTERFACE -g -gdwarf-4)
  if(FW_WIDTH EQUAL 32)
    # Pre-memory code runs before anything sets up SSE or the FPU.
    target_compile_options(fw_tree INTERFACE -mno-sse -mno-mmx -mno-80387)
  else()
    target_compile_options(fw_tree INTERFACE -mno-red-zone)
  endif()
else()
  # Host builds: ordinary g++, optionally under sanitizers. FW_SANITIZE names them as
  # -fsanitize does ("address,undefined", or "undefined" alone where AddressSanitizer's
  # runtime cannot run, as under a user-mode emulator); empty or OFF builds plain.
  set(FW_SANITIZE "" CACHE STRING "sanitizers of the host build, as -fsanitize takes them")
  if(FW_SANITIZE STREQUAL "ON")
    # The earlier switch of this option: on meant both sanitizers.
    set_property(CACHE FW_SANITIZE PROPERTY VALUE address,undefined)
  endif()
  if(FW_SANITIZE AND NOT FW_SANITIZE MATCHES "^(address,undefined|undefined)$")
    message(FATAL_ERROR "FW_SANITIZE is '${FW_SANITIZE}': use address,undefined, undefined or nothing")
  endif()
  if(FW_SANITIZE)
    add_compile_options(-fsanitize=${FW_SANITIZE} -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${FW_SANITIZE})
    # The tests' own code (fw_test_code) compiles without UndefinedBehaviorSanitizer's
    # checks: the code under test keeps them, and every call a test makes into it is
    # checked there. In test code, which is mostly GoogleTest's macros and the C++
    # library's templates, the checks cost a third of the compile time and guard
    # nothing of the firmware's or the board's. AddressSanitizer stays on: a test that
    # reads past a buffer is still caught.
    target_compile_options(fw_tree INTERFACE $<$<BOOL:$<TARGET_PROPERTY:FW_TEST_CODE>>:-fno-sanitize=undefined>)
  endif()
  # Programs link with lld (Debian's lld, whose lld-link links the images) where it is
  # there: about a third of the time of the system's default linker for these programs,
  # two dozen of which a test build links.
  find_program(FW_LD_LLD ld.lld)
  if(FW_LD_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
  # Shared libraries only where a program uses them: LLVM's static libraries name
  # libraries of optional features (a solver library of 23 MB among them) that these
  # programs never call, and each would be loaded and relocated at every start.
  add_link_options(-Wl,--as-needed)
  # The test builds at -Og: optimised as far as keeps every check and backtrace
  # readable, at about 40% less compile time than -O1 under the sanitizers. A release
  # build (campaigns, the benchmark) at -O2, measured at about 10% more whole boots a
  # CPU-second than -O1. Line tables only: what sanitizer reports, perf and backtraces
  # need, at a quarter less compile time than full debug information.
  # A fuzzing build takes its optimisation and sanitizers from the flags the fuzzing
  # engine gives (CXXFLAGS).
  # The tests' own code (test programs and scenario objects, marked with fw_test_code)
  # compiles at -O0: about a fifth less compile time than -Og for code that is mostly
  # GoogleTest's macros, while the code under test keeps -Og and the warnings its flow
  # analysis gives.
  if(NOT FW_FUZZ)
    target_compile_options(fw_tree INTERFACE
      $<IF:$<CONFIG:Release>,-O2,$<IF:$<BOOL:$<TARGET_PROPERTY:FW_TEST_CODE>>,-O0,-Og>> -g1)
  endif()
endif()

# fw_test_code(<targets...>)
# Marks targets as the tests' own code (see above). They also share one precompiled
# header of GoogleTest and the C++ library headers tests use most (TestHeaders, in
# tests/), built once a build instead of parsed in every batch of every test program.
function(fw_test_code)
  set_target_properties(${ARGN} PROPERTIES FW_TEST_CODE ON)
  foreach(target ${ARGN})
    # fw_tree carries the test code's options (above), which the precompiled header
    # must be built and used with alike.
    target_link_libraries(${target} PRIVATE fw_tree)
    if(TARGET TestHeaders AND NOT target STREQUAL TestHeaders)
      target_precompile_headers(${target} REUSE_FROM TestHeaders)
    endif()
  endforeach()
endfunction()

# fw_unit(<Unit> WIDTHS <32 and/or 64> SOURCES <files...> [DEPENDS <units...>] [FIRMWARE_ONLY]
#         [SHARES_INTERNALS])
# A library unit, built only in the widths that use it. SHARES_INTERNALS lets the units
# and tests that link it include the internal headers of its folder.
function(fw_unit NAME)
  cmake_parse_arguments(U "FIRMWARE_ONLY;SHARES_INTERNALS" "" "WIDTHS;SOURCES;DEPENDS" ${ARGN})
  if(NOT FW_WIDTH IN_LIST U_WIDTHS)
    return()
  endif()
  if(U_FIRMWARE_ONLY AND NOT FW_FIRMWARE)
    return()
  endif()
  add_library(${NAME} STATIC ${U_SOURCES})
  target_link_libraries(${NAME} PUBLIC fw_tree ${U_DEPENDS})
  if(U_SHARES_INTERNALS)
    target_include_directories(${NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
endfunction()

# fw_platform_module(<Module> pre-memory <flash base> FILE <guid> [DEPENDS <GUID names...>])
# fw_platform_module(<Module> boot-services FILE <guid> [DEPENDS <GUID names...>])
# A line of the platform's module table, Platform/Modules.cmake. Appends the module to
# FW_MODULES (in the order of the lines, which is each phase's dispatch order) and sets
# FW_MODULE_PHASE_<Module>, FW_MODULE_WIDTH_<Module> (the phase fixes it: 32 bits before
# memory, 64 for boot services), for a pre-memory module FW_MODULE_FLASH_BASE_<Module>,
# FW_MODULE_FILE_<Module> (the GUID that names its firmware file) and
# FW_MODULE_DEPENDS_<Module> (the PPIs or protocols, by the names Include/ gives their
# GUIDs, that must be installed before the module runs: its dependency expression).
set(FW_MODULES "")
function(fw_platform_module NAME PHASE)
  set(table "Platform/Modules.cmake")
  if(NAME IN_LIST FW_MODULES)
    message(FATAL_ERROR "${table} names ${NAME} twice")
  endif()
  cmake_parse_arguments(M "" "FILE" "DEPENDS" ${ARGN})
  if(PHASE STREQUAL "pre-memory")
    list(LENGTH M_UNPARSED_ARGUMENTS extra)
    if(NOT extra EQUAL 1 OR NOT M_UNPARSED_ARGUMENTS MATCHES "^0x[0-9A-Fa-f]+$")
      message(FATAL_ERROR "${table}: the pre-memory module ${NAME} needs its flash base (0x...) and nothing else")
    endif()
    set(width 32)
    set(FW_MODULE_FLASH_BASE_${NAME} ${M_UNPARSED_ARGUMENTS} PARENT_SCOPE)
  elseif(PHASE STREQUAL "boot-services")
    if(M_UNPARSED_ARGUMENTS)
      message(FATAL_ERROR "${table}: the driver ${NAME} is relocatable and takes no flash base")
    endif()
    set(width 64)
  else()
    message(FATAL_ERROR "${table}: the phase of ${NAME} is '${PHASE}': use pre-memory or boot-services")
  endif()
  set(hex "[0-9A-Fa-f]")
  if(NOT M_FILE MATCHES "^${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}-${hex}${hex}${hex}${hex}-${hex}${hex}${hex}${hex}-${hex}${hex}${hex}${hex}-${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}$")
    message(FATAL_ERROR "${table}: ${NAME} needs FILE <guid>, the GUID of its firmware file in registry form")
  endif()
  set(FW_MODULE_PHASE_${NAME} ${PHASE} PARENT_SCOPE)
  set(FW_MODULE_WIDTH_${NAME} ${width} PARENT_SCOPE)
  set(FW_MODULE_FILE_${NAME} ${M_FILE} PARENT_SCOPE)
  set(FW_MODULE_DEPENDS_${NAME} ${M_DEPENDS} PARENT_SCOPE)
  set(FW_MODULES ${FW_MODULES} ${NAME} PARENT_SCOPE)
endfunction()

# fw_flash(<base> <size>)
# fw_flash_volume(<Volume> <phase> <base> <size> NAME <guid>)
# The board's flash image, which ends at the top of the 4 GiB address space, and the
# firmware volumes in it: each holds the modules of one phase, in their order of the
# table, at an address inside the flash image.
set(FW_FLASH_VOLUMES "")
function(fw_flash BASE SIZE)
  set(FW_FLASH_BASE ${BASE} PARENT_SCOPE)
  set(FW_FLASH_SIZE ${SIZE} PARENT_SCOPE)
endfunction()
# fw_flash_boot_block(<base> <size> NAME <guid>)
# The volume at the top of the flash that holds only the volume top file, whose last 16
# bytes are the reset vector at 0xFFFFFFF0.
function(fw_flash_boot_block BASE SIZE)
  cmake_parse_arguments(B "" "NAME" "" ${ARGN})
  set(FW_BOOT_BLOCK_BASE ${BASE} PARENT_SCOPE)
  set(FW_BOOT_BLOCK_SIZE ${SIZE} PARENT_SCOPE)
  set(FW_BOOT_BLOCK_NAME ${B_NAME} PARENT_SCOPE)
endfunction()
function(fw_flash_volume VOLUME PHASE BASE SIZE)
  cmake_parse_arguments(V "" "NAME" "" ${ARGN})
  if(NOT PHASE MATCHES "^(pre-memory|boot-services)$" OR NOT V_NAME)
    message(FATAL_ERROR "Platform/Modules.cmake: volume ${VOLUME} needs a phase (pre-memory or boot-services) "
                        "and NAME <guid>")
  endif()
  set(FW_VOLUME_PHASE_${VOLUME} ${PHASE} PARENT_SCOPE)
  set(FW_VOLUME_BASE_${VOLUME} ${BASE} PARENT_SCOPE)
  set(FW_VOLUME_SIZE_${VOLUME} ${SIZE} PARENT_SCOPE)
  set(FW_VOLUME_NAME_${VOLUME} ${V_NAME} PARENT_SCOPE)
  set(FW_FLASH_VOLUMES ${FW_FLASH_VOLUMES} ${VOLUME} PARENT_SCOPE)
endfunction()

# fw_module(<Module> SOURCES <files...> UNITS <units...>)
# A deliverable, built in the width its line in Platform/Modules.cmake gives it. The
# firmware build links it into images/<Module>.efi; a host build makes it an object
# library that the board and the tests link.
function(fw_module NAME)
  cmake_parse_arguments(M "" "" "SOURCES;UNITS" ${ARGN})
  if(NOT DEFINED FW_MODULE_WIDTH_${NAME})
    message(FATAL_ERROR "${NAME} has no line in Platform/Modules.cmake")
  endif()
  set(M_WIDTH ${FW_MODULE_WIDTH_${NAME}})
  if(NOT FW_WIDTH EQUAL M_WIDTH)
    return()
  endif()
  if(FW_FIRMWARE)
    # The sources compile once into an object library; every image of the module links
    # those same objects.
    add_library(${NAME}Objects OBJECT ${M_SOURCES})
    target_link_libraries(${NAME}Objects PRIVATE fw_tree ${M_UNITS})
    add_executable(${NAME})
    target_link_libraries(${NAME} PRIVATE ${NAME}Objects fw_tree ${M_UNITS} CompilerIntrinsicsLib)
    set_target_properties(${NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/images SUFFIX .efi)
    set(common /nodefaultlib /driver /subsystem:efi_boot_service_driver /filealign:32 /opt:ref /opt:icf
               /timestamp:0 /WX)
    # The linker's map of every image goes to maps/, for the size report.
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/maps)
    set(map /map:${PROJECT_BINARY_DIR}/maps/${NAME}.map)
    if(M_WIDTH EQUAL 32)
      # Executes in place at its flash address (Platform/Modules.cmake): fixed base, no
      # relocations. Sections sit in memory as in the file (alignment = file alignment).
      set(flags ${common} /align:32 /machine:x86 /entry:_ModulePeiEntryPoint /base:${FW_MODULE_FLASH_BASE_${NAME}}
                /fixed /dynamicbase:no /safeseh:no)
    else()
      # Loaded anywhere by the DXE core: relocatable.
      # Loaded into RAM: each section on pages of its own in memory (the file stays
      # packed at 32 bytes), so that the driver's writes to its data never share a page
      # with its code.
      set(flags ${common} /align:4096 /machine:x64 /entry:_ModuleEntryPoint /dynamicbase /highentropyva:no)
      # The same objects linked at a second base, with the same flags but /base, go to
      # images/second-base/. The image check compares the two images byte by byte to
      # prove that every absolute address in the image has a base relocation.
      add_executable(${NAME}SecondBase)
      target_link_libraries(${NAME}SecondBase PRIVATE ${NAME}Objects fw_tree ${M_UNITS} CompilerIntrinsicsLib)
      set_target_properties(${NAME}SecondBase PROPERTIES OUTPUT_NAME ${NAME} SUFFIX .efi
                            RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/images/second-base)
      set(second_flags ${flags} /base:0x40000000)
      list(JOIN second_flags " " second_flags)
      set_target_properties(${NAME}SecondBase PROPERTIES LINK_FLAGS "${second_flags}")
      list(APPEND flags /base:0)
    endif()
    # The same objects linked with the same flags but their debug information kept, to
    # images/debug/: the shipped image's sections at the same addresses with the same
    # bytes (the image check compares them), then the DWARF sections, which a debugger
    # and the coverage report read. Names in the debug information are the source's
    # (ResetOnBoot), not the linker's decorated ones.
    add_executable(${NAME}Debug)
    target_link_libraries(${NAME}Debug PRIVATE ${NAME}Objects fw_tree ${M_UNITS} CompilerIntrinsicsLib)
    set_target_properties(${NAME}Debug PROPERTIES OUTPUT_NAME ${NAME} SUFFIX .efi
                          RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/images/debug)
    set(debug_flags ${flags} /debug:dwarf /mllvm:-dwarf-linkage-names=Abstract)
    list(JOIN debug_flags " " debug_flags)
    set_target_properties(${NAME}Debug PROPERTIES LINK_FLAGS "${debug_flags}"
      RULE_LAUNCH_LINK "${PROJECT_SOURCE_DIR}/cmake/PlaceDebugLink.sh ${PROJECT_BINARY_DIR}/images/${NAME}.efi")
    set_property(TARGET ${NAME}Debug APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/PlaceDebugLink.sh)
    add_dependencies(${NAME}Debug ${NAME})
    list(APPEND flags ${map})
    list(JOIN flags " " flags)
    set_target_properties(${NAME} PROPERTIES LINK_FLAGS "${flags}")
  else()
    # Objects, not an archive: the module's own definitions (caller id, constructors,
    # entry function) are linked whole into whatever test runs the module.
    add_library(${NAME} OBJECT ${M_SOURCES})
    target_link_libraries(${NAME} PUBLIC fw_tree ${M_UNITS})
  endif()
endfunction()

# fw_native_module_program(<Target>)
# A host program that links a module natively and starts it as the board's sequencer
# does: the writable data of the firmware tree goes to one section (cmake/ModuleData.ld)
# that board::NativeModules restores at each load of the module.
function(fw_native_module_program TARGET)
  target_link_options(${TARGET} PRIVATE -Wl,-T,${PROJECT_SOURCE_DIR}/cmake/ModuleData.ld)
  set_property(TARGET ${TARGET} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/ModuleData.ld)
endfunction()
