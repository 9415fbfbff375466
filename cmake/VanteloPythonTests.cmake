# vantelo_add_python_tests(PREFIX SCRIPT [PROGRAMS target...] [ENVIRONMENT var=value...]
#                          [PROPERTIES prop value...])
#
# One CTest case per test class (unittest.TestCase) of a Python test script,
# named PREFIX.Class and run as `python3 SCRIPT Class`, so the classes of a
# long script run side by side and a failure names its class.  The classes
# are those unittest itself finds in the script, listed when CMake
# configures (and again whenever the script changes), so none is left out;
# a script without any is an error, not a silently empty test.  The script's
# own checks before unittest.main (a missing client: exit 77) run in every
# case.  ENVIRONMENT and PROPERTIES are set on every case (the variables
# apart, since their list would split among the properties).  PROGRAMS are
# the targets the script runs: where the cases are labelled "concurrency",
# the TSan gate's target concurrency_tests (tests/CMakeLists.txt) builds them.
function(vantelo_add_python_tests prefix script)
  cmake_parse_arguments(ARG "" "" "PROGRAMS;ENVIRONMENT;PROPERTIES" ${ARGN})
  find_program(VANTELO_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  execute_process(
    COMMAND ${VANTELO_SYSTEM_PYTHON} -B -c [=[
import sys, types, unittest
module = types.ModuleType("listed")
module.__file__ = sys.argv[1]
with open(sys.argv[1]) as f:
    exec(compile(f.read(), sys.argv[1], "exec"), module.__dict__)
def cases(suite):
    for test in suite:
        yield from cases(test) if isinstance(test, unittest.TestSuite) else [test]
names = []
for test in cases(unittest.defaultTestLoader.loadTestsFromModule(module)):
    if type(test).__name__ not in names:
        names.append(type(test).__name__)
print(";".join(names), end="")
]=] ${script}
    OUTPUT_VARIABLE classes
    ERROR_VARIABLE error
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT classes)
    message(FATAL_ERROR "no test classes found in ${script}: ${error}")
  endif()
  if("concurrency" IN_LIST ARG_PROPERTIES AND ARG_PROGRAMS AND TARGET concurrency_tests)
    add_dependencies(concurrency_tests ${ARG_PROGRAMS})
  endif()
  foreach(class IN LISTS classes)
    add_test(NAME ${prefix}.${class} COMMAND ${VANTELO_SYSTEM_PYTHON} ${script} ${class})
    set_tests_properties(${prefix}.${class} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    if(ARG_PROPERTIES)
      set_tests_properties(${prefix}.${class} PROPERTIES ${ARG_PROPERTIES})
    endif()
  endforeach()
endfunction()
