# Compiles every generated class of one wrapper and packs them into a jar
# (run with cmake -P by ql_add_java_wrapper). Arguments: JAVAC, JAR,
# SOURCE_DIR, CLASSES_DIR, OUTPUT.
file(GLOB_RECURSE sources ${SOURCE_DIR}/*.java)
if(NOT sources)
  message(FATAL_ERROR "no generated Java classes in ${SOURCE_DIR}")
endif()
list(SORT sources)
file(REMOVE_RECURSE ${CLASSES_DIR})
file(MAKE_DIRECTORY ${CLASSES_DIR})
execute_process(COMMAND ${JAVAC} -nowarn -d ${CLASSES_DIR} ${sources} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "javac failed on the classes in ${SOURCE_DIR}")
endif()
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${JAR} cf ${OUTPUT} -C ${CLASSES_DIR} . RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "jar failed for ${OUTPUT}")
endif()
