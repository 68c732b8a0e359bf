# PipeWire's JACK client library (Debian's pipewire-jack): a program reaches a
# PipeWire daemon through it, instead of through jackd's libjack, when its
# folder comes first on the library path, as pw-jack arranges.
# VANTREL_PIPEWIRE_JACK_DIR is that folder, VANTREL_PIPEWIRE_DAEMON the daemon
# (pipewire); each ends in -NOTFOUND when it is not installed.
include_guard(GLOBAL)
find_path(VANTREL_PIPEWIRE_JACK_DIR libjack.so.0
          PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pipewire-0.3/jack /usr/lib64/pipewire-0.3/jack
                /usr/lib/pipewire-0.3/jack
          NO_DEFAULT_PATH)
find_program(VANTREL_PIPEWIRE_DAEMON pipewire)
if(VANTREL_PIPEWIRE_JACK_DIR AND VANTREL_PIPEWIRE_DAEMON)
  set(VANTREL_HAVE_PIPEWIRE ON)
else()
  set(VANTREL_HAVE_PIPEWIRE OFF)
endif()

# Runs the registered test `test` with PipeWire's libjack against private
# PipeWire daemons (VANTREL_TEST_JACK_SERVER=pipewire tells the test's
# servers which kind to start), with `suppressions` as LeakSanitizer's
# suppressions for what that libjack itself leaks.
function(vantrel_test_on_pipewire test suppressions)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "VANTREL_TEST_JACK_SERVER=pipewire"
                                                        "LSAN_OPTIONS=suppressions=${suppressions}")
  if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.22)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
                 "LD_LIBRARY_PATH=path_list_prepend:${VANTREL_PIPEWIRE_JACK_DIR}")
  else()
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${VANTREL_PIPEWIRE_JACK_DIR}")
  endif()
endfunction()
