# Warnings, sanitizers and build paths shared by every target of the project.

function(vantrel_compile_options target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    if(VANTREL_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE /WX)
    endif()
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
                                           -fvisibility=hidden -fvisibility-inlines-hidden
                                           # Allocation tags name sources relative to the project.
                                           "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
  if(VANTREL_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Debug builds are the engine SDK's debug configuration (asserts on), as they
# are on Windows.
if(NOT WIN32)
  add_compile_definitions($<$<CONFIG:Debug>:_DEBUG>)
endif()

# Sanitizers apply to everything built, so that tests and code under test agree.
if(VANTREL_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(VANTREL_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(VANTREL_SANITIZER STREQUAL "realtime")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 20)
    message(FATAL_ERROR "The realtime sanitizer needs clang 20 or newer")
  endif()
  add_compile_options(-fsanitize=realtime)
  add_link_options(-fsanitize=realtime)
elseif(VANTREL_SANITIZER)
  message(FATAL_ERROR "Unknown VANTREL_SANITIZER '${VANTREL_SANITIZER}'")
endif()

# Fuzzing (tests/fuzz): every target is instrumented for libFuzzer's coverage
# and runs under AddressSanitizer and UndefinedBehaviorSanitizer; only the
# harnesses link libFuzzer's driver.
if(VANTREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VANTREL_FUZZ needs clang, whose libFuzzer the harnesses use")
  endif()
  if(VANTREL_SANITIZER)
    message(FATAL_ERROR "VANTREL_FUZZ brings its own sanitizers: leave VANTREL_SANITIZER empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
